// One running instance per history: a lock file in the application's private
// (0700) data folder, and a Unix socket for the hand-over in a private folder
// of its own (under the runtime folder, else the data folder). The first
// process holds the lock, listens, and writes its socket's path into the
// lock file; a later launch, whatever its runtime folder, reads that path,
// sends its arguments and working directory over the socket and ends. No GTK
// here.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tervo::shell::gtk {

// The folder under the runtime folder: $XDG_RUNTIME_DIR/app.tervo.desktop.
std::expected<std::filesystem::path, std::string> runtime_folder(const std::filesystem::path& runtime_dir,
                                                                 std::string_view identifier);
// $XDG_RUNTIME_DIR, when set to an absolute path.
std::optional<std::filesystem::path> xdg_runtime_dir();
// The application's own data folder made private: created 0700 when missing,
// set back to 0700 when it was opened up; refused when it is a link or
// another user's.
std::expected<std::filesystem::path, std::string> private_data_folder(const std::filesystem::path& folder);

class SingleInstance {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
  struct HandedOver {};

  // The lock in `lock_folder`, the socket in `socket_folder` (both private
  // folders): the guard of the first instance, or HandedOver once a running
  // instance has taken the launch. Waits at most `timeout` for a running
  // instance that has not begun to listen yet.
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> acquire(
      const std::filesystem::path& lock_folder, const std::filesystem::path& socket_folder,
      const std::vector<std::string>& args, const std::string& cwd, std::chrono::milliseconds timeout);
  // Lock and socket in one folder.
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> acquire(
      const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& cwd,
      std::chrono::milliseconds timeout) {
    return acquire(folder, folder, args, cwd, timeout);
  }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `handler` on a listener thread for every later launch.
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_;
  int socket_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace tervo::shell::gtk
