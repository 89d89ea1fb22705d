// The shell's global-shortcut layer over the platform's hot keys: an
// accelerator text is parsed into a chord and grabbed; a press or release
// reaches the registered handler on the main thread, with the accelerator
// text it was registered under. A change of the keyboard's layout reaches
// the layout handler on the main thread, once for the changes that arrive
// before it runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/include/hotkeys.h"
#include "shell/common/accelerator.h"
#include "shell/include/plugins.h"

namespace tervo::shell::common {

// The chord of a parsed accelerator.
platform::HotKey hot_key_of(const Accelerator& accelerator);

class HotKeyShortcuts final : public GlobalShortcuts {
 public:
  // `post` queues a task on the main thread (false: the loop has ended);
  // `app` gives the application the handlers are called with (null: the
  // press is dropped).
  using Post = std::function<bool(std::function<void()>)>;
  using AppRef = std::function<App*()>;
  HotKeyShortcuts(std::shared_ptr<platform::HotKeys> keys, Post post, AppRef app);

  // Fails with the parser's text, "HotKey already registered: <accelerator>"
  // for a chord held here, or the platform's text when it refuses the chord.
  std::expected<void, ShellError> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
  std::expected<void, ShellError> unregister(std::string_view accelerator) override;
  bool is_registered(std::string_view accelerator) const override;
  void on_layout_changed(KeyboardLayoutHandler handler) override;

 private:
  struct Entry {
    platform::HotKey key;
    std::string accelerator;
  };
  struct Layout {
    std::mutex mutex;
    KeyboardLayoutHandler handler;  // under mutex
    std::atomic<bool> queued{false};
  };
  std::shared_ptr<platform::HotKeys> keys_;
  std::shared_ptr<Layout> layout_ = std::make_shared<Layout>();
  platform::ChangeSubscription layout_watch_;
  Post post_;
  AppRef app_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tervo::shell::common
