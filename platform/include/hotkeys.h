// System-wide hot keys: a chord of modifiers and one key that reaches the
// program whichever window has the focus.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/include/pasteboard.h"

namespace tervo::platform {

// A chord. The key is an accelerator key name, lower case for letters and
// digits ("v", "1"), else its keysym-style name ("F5", "comma", "Page_Up").
struct HotKey {
  bool super = false;
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::string key;
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class HotKeyState { Pressed, Released };

class HotKeys {
 public:
  // Called on the implementation's own thread; a key held down reports one
  // press, then one release.
  using Handler = std::function<void(HotKeyState state)>;

  virtual ~HotKeys() = default;
  // Takes the chord; an error text when the key is unknown or another
  // application holds the chord already.
  virtual std::expected<void, std::string> grab(const HotKey& key, Handler handler) = 0;
  // Gives the chord back; an error text when it was not taken here.
  virtual std::expected<void, std::string> release(const HotKey& key) = 0;
  // Registers a wake for each change of the keyboard's mapping or layout
  // that may put a chord on another key, called on the implementation's own
  // thread (ChangeWake's rules). A chord grabbed before it stays on its old
  // key until it is released and grabbed again; a grab made after the wake
  // lands on the key that types the chord's key now.
  virtual ChangeSubscription watch_layout(ChangeWake wake) = 0;
};

}  // namespace tervo::platform
