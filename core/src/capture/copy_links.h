// How the on-copy hook reaches the paste stack and the tray. Their services
// register themselves under these interfaces; while none is registered the
// hook skips that part.
#pragma once

#include <string_view>

namespace tervo {

// The paste stack as a copy joins it.
class CopyStackLink {
 public:
  virtual ~CopyStackLink() = default;
  // A stored copy: joins the stack while it is open and collecting with at
  // most 99 entries (announced); at 100 it is reported not added ("cap").
  virtual void captured(std::string_view item_id) = 0;
  // A skipped copy ("confidential", "transient" or "blocklist"): reported not
  // added while the stack is open and collecting.
  virtual void skipped(std::string_view reason) = 0;
};

// The tray's copy feedback.
class CopyTrayLink {
 public:
  virtual ~CopyTrayLink() = default;
  // Whether the tray shows a warning now.
  virtual bool warning_shown() = 0;
  // Main thread: clears the warning; with `indicator` on, starts the copied
  // pulse unless a warning is shown or a pulse runs.
  virtual void copy_feedback(bool indicator) = 0;
};

}  // namespace tervo
