// The program as the entry point assembles it, over the headless shell and
// the memory platform, in a temporary data folder.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/app/assembly.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/memory/memory_input.h"
#include "platform/memory/memory_pasteboard.h"
#include "platform/memory/memory_window_system.h"
#include "shell/headless/headless.h"

namespace tervo::test {

struct StartConfig {
  bool pasteboard = true;
  bool data_dir = true;
  bool trusted = false;
  bool paste_app = false;
  bool logging = false;  // the rotating log file in <temp>/logs
  // The data folder to use instead of a fresh one (when not empty).
  std::filesystem::path data_dir_at;
  // Runs before the start, with the data folder (fixtures, settings rows).
  std::function<void(const std::filesystem::path&)> prepare;
  // The autostart entry's setter; none: the login item is unavailable.
  startup::LoginItemSetter login_item;
  // Called where the start-up sweep begins, instead of the sweep run in
  // place, with the number of watcher starts so far.
  std::function<void(std::shared_ptr<backend::Backend>, int watcher_starts)> on_sweep;
  // The History window built hidden at the start, as the program does.
  bool prepare_history = false;
  // Called where the pasteboard watcher would start.
  std::function<void()> on_watcher_start;
};

// The answer of a rejected call as Started::call writes it.
std::string ipc_reject(std::string_view code, std::string_view message);

class Started {
 public:
  explicit Started(StartConfig config = {});
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  int code() const { return code_; }
  shell::headless::HeadlessApp& app() { return *app_; }
  shell::headless::HeadlessBuilder& builder() { return builder_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path log_dir() const { return dir_.path() / "logs"; }
  platform::memory::MemoryPasteboard& pasteboard() { return *pasteboard_; }
  platform::memory::MemoryFocus& focus() { return *focus_; }
  platform::memory::MemoryKeyboard& keyboard() { return *keyboard_; }
  platform::memory::MemoryWindowSystem& windows() { return *windows_; }
  int watcher_starts() const { return spawns_->load(); }
  std::optional<int> exit_code() const { return *exit_; }
  void set_trusted(bool on) { trusted_->store(on); }
  // The desktop turns dark or light, and says so as its appearance signal
  // would (main thread; the work it posts runs at the next settle).
  void set_desktop_dark(bool on);

  // A web-view window of that label (made hidden when missing).
  void open_window(const std::string& label);
  // A call from the window `label` with a JSON payload text; the answer as
  // one compact JSON text: {"resolve":...} or {"reject":...}.
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}");
  // Runs the queued main-thread work and the work the calls started.
  void settle();

 private:
  TempDir dir_;
  std::filesystem::path data_dir_;
  bool logging_ = false;
  std::shared_ptr<platform::memory::MemoryPasteboard> pasteboard_;
  std::shared_ptr<platform::memory::MemoryFocus> focus_ = std::make_shared<platform::memory::MemoryFocus>();
  std::shared_ptr<platform::memory::MemoryKeyboard> keyboard_ = std::make_shared<platform::memory::MemoryKeyboard>();
  std::shared_ptr<platform::memory::MemoryWindowSystem> windows_ =
      std::make_shared<platform::memory::MemoryWindowSystem>();
  std::shared_ptr<std::atomic<int>> spawns_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> trusted_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> desktop_dark_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::function<void()>> appearance_changed_ = std::make_shared<std::function<void()>>();
  std::shared_ptr<std::optional<int>> exit_ = std::make_shared<std::optional<int>>();
  shell::headless::HeadlessBuilder builder_;
  std::shared_ptr<shell::headless::HeadlessApp> app_;
  int code_ = -1;
};

}  // namespace tervo::test
