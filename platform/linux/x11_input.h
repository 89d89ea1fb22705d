// Focus, keyboard and hot keys on X11: the active window's process from
// _NET_ACTIVE_WINDOW and _NET_WM_PID, activation through the window
// manager's _NET_ACTIVE_WINDOW request (raise and focus when there is no
// EWMH window manager), changes of the active window from property
// notifications on the root window, the paste keystroke through XTest, the
// key state from XQueryKeymap, and hot keys grabbed on the root window with
// the Lock and NumLock variants (BadAccess: another client holds the chord),
// with detectable auto-repeat so that a held chord reports one press.
//
// One connection served by one thread of its own; calls from other threads
// run there as jobs and wait for their answer. When the X server goes away
// the thread logs "x11.input.connection-lost" at error level and ends; every
// call then answers at once as it does without an answer (none, false, an
// error text).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/include/hotkeys.h"
#include "platform/include/input.h"

namespace tervo::platform::x11 {

class X11Input final : public Focus, public Keyboard, public HotKeys {
 public:
  // Connects to the display (empty: $DISPLAY) and starts the thread; an
  // error text when the display cannot be opened. `on_lost` runs once, on a
  // thread of its own, when the server has gone away.
  static std::expected<std::shared_ptr<X11Input>, std::string> open(const std::string& display = {},
                                                                    std::function<void()> on_lost = {});
  ~X11Input() override;
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  std::optional<std::int32_t> front_pid() override;
  bool activate(std::int32_t pid) override;
  ChangeSubscription watch_front(ChangeWake wake) override;

  // True when the server has the XTEST extension.
  bool can_post() override;
  std::expected<void, std::string> post_paste() override;
  HeldModifiers held_modifiers() override;
  bool key_down(std::string_view key) override;

  std::expected<void, std::string> grab(const HotKey& key, Handler handler) override;
  std::expected<void, std::string> release(const HotKey& key) override;

  struct Impl;

 private:
  explicit X11Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervo::platform::x11
