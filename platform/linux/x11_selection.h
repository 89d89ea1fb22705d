// Internal to the X11 pasteboard: what the CLIPBOARD selection's reader
// (x11_selection_reader.h) and owner (x11_selection_owner.h) share. Each has
// a connection of its own; both are told of every change of the selection's
// owner through XFixes. The owner thread counts the changes; the reader asks
// which count the change it read belongs to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tervo::platform::x11 {

inline constexpr std::string_view kPasteboardLog = "tervo_lib::x11::pasteboard";

using Clock = std::chrono::steady_clock;

// One change of the selection's owner, as both connections are told of it.
struct OwnerChange {
  int subtype = 0;
  Window owner = None;
  Time time = CurrentTime;
  Time selection_time = CurrentTime;
  friend bool operator==(const OwnerChange&, const OwnerChange&) = default;
};

OwnerChange owner_change(const XFixesSelectionNotifyEvent& n);

// A hidden window that hears of changes to its own properties.
Window make_window(Display* dpy);

// Asks for the XFixes notifications of every change of `selection`'s owner
// on `window`.
void select_owner_changes(Display* dpy, Window window, Atom selection);

// The change counter (from 1) and the last owner changes with the counts
// they moved it to.
class SelectionChanges {
 public:
  std::int64_t count() const { return count_.load(); }
  // Counts an owner change (the owner thread): the count it moved the
  // counter to.
  std::int64_t record(const OwnerChange& change);
  // The change count an owner change moved the counter to; none when it is
  // not (or no longer) known. The reading connection may hear of a change
  // before the owner thread has counted it: that is waited for, briefly.
  std::optional<std::int64_t> count_of(const std::optional<OwnerChange>& change) const;

 private:
  std::atomic<std::int64_t> count_{1};
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::deque<std::pair<OwnerChange, std::int64_t>> known_;
};

}  // namespace tervo::platform::x11
