// Focus, keyboard and hot keys on X11: the active window's process from
// _NET_ACTIVE_WINDOW and _NET_WM_PID (else its client's process from the X
// Resource extension), activation through the window manager's
// _NET_ACTIVE_WINDOW request (raise and focus when there is no EWMH window
// manager), changes of the active window from property notifications on the
// root window, the paste keystroke through XTest, the key state from
// XQueryKeymap, and hot keys grabbed on the root window with the Lock and
// NumLock variants (BadAccess: another client holds the chord), with
// detectable auto-repeat so that a held chord reports one press.
//
// Keys are found by what they type in the keyboard's layout as it is at the
// moment of the grab or the keystroke: the active group's key first, else
// the first group's that types it. The keyboard is read again on each of
// XKB's notifications of a new keyboard or a changed map.
//
// The paste keystroke is the one that pastes in the active window, by its
// WM_CLASS (paste_keys_for). Modifier keys held at that moment that are not
// part of it are released for it and pressed again after it, so the window
// sees exactly the keystroke, and this connection's own grab of that
// keystroke, if any, is lifted for it, so it never fires its own shortcut.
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
#include <string_view>

#include "platform/include/hotkeys.h"
#include "platform/include/input.h"

namespace tervo::platform::x11 {

using platform::paste_keys_text;
using platform::PasteKeys;
// The keystroke that pastes in a window of that WM_CLASS (instance, class;
// compared without regard to case).
PasteKeys paste_keys_for(std::string_view instance, std::string_view klass);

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
  // The X window ids of top-level client windows (_NET_ACTIVE_WINDOW's).
  std::optional<std::uint64_t> front_window() override;
  bool activate_window(std::uint64_t window) override;
  bool window_exists(std::uint64_t window) override;

  // True when the server has the XTEST extension.
  bool can_post() override;
  // Posts the keystroke that pastes in the active window. For Shift+Insert
  // the PRIMARY selection is set to the clipboard's content first (through
  // set_primary_offer); when it cannot be, nothing is posted.
  std::expected<void, std::string> post_paste() override;
  // What offers the clipboard's content as the PRIMARY selection too; true
  // when it did. Set once, before the first paste.
  void set_primary_offer(std::function<bool()> offer);
  HeldModifiers held_modifiers() override;
  bool key_down(std::string_view key) override;
  // By the WM_CLASS of the process's topmost window (paste_keys_for).
  PasteKeys paste_keys(std::optional<std::int32_t> pid) override;

  std::expected<void, std::string> grab(const HotKey& key, Handler handler) override;
  std::expected<void, std::string> release(const HotKey& key) override;
  // A new keyboard, a changed key map (XKB's notifications, or the core
  // protocol's MappingNotify), or a change of the active group that moves a
  // grabbed chord.
  ChangeSubscription watch_layout(ChangeWake wake) override;

  struct Impl;

 private:
  explicit X11Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervo::platform::x11
