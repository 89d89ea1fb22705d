/*
 * Makes one process the running instance and passes later launches to it over a Unix socket. In
 * acquire, a file lock decides: the winner binds the socket, writes its path into the lock file
 * and gets an object owning both; the others read that path and send their arguments as JSON until
 * one attempt is answered "ok". The winner must call listen to start the thread that reads and
 * answers launches. The destructor stops that thread before it gives up the socket and then the
 * lock. Socket reads and writes of messages go through wait_fd, so a silent peer cannot hold them
 * past a deadline.
 */
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/log.h"

namespace tervo::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSingleInstanceLog = "tervo_shell::single_instance";
constexpr std::size_t kMaxMessage = 256 * 1024;
// Covers a whole exchange, not each call: both sides compute one deadline and pass it to every
// read and write.
constexpr std::chrono::milliseconds kIoTimeout{2000};

// Reads errno, so it must run before any clean-up call that could change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool make_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero needs a place too: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 are refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew on each pass, so interrupted polls do not extend the wait. The cast rounds
    // down: less than a millisecond left counts as time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    // Also true when poll reports an error or a hang-up; the send or recv that follows then
    // returns the actual result.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which by default ends the
    // process. The send may also take just a part, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, at most `limit` bytes.
std::optional<std::string> read_all(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buffer[4096];
  for (;;) {
    if (!wait_fd(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // End of stream is the one successful end, so the sender must shut down its writing side or
    // this waits until the deadline.
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    // Exactly `limit` bytes pass. The test follows the append, so the text can exceed the limit by
    // up to one buffer before it is refused.
    if (out.size() > limit) return std::nullopt;
  }
}

// Sends the launch to the running instance; true once it answered "ok".
bool hand_over(const fs::path& socket_path, const std::string& message) {
  sockaddr_un addr;
  if (!make_address(socket_path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
  bool ok = false;
  // The socket does not block, so a connection may still be under way; write_all then waits until
  // it is writable.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) {
    // The shutdown after the write marks the end of the message for the peer's read_all, while
    // this side can still receive the answer.
    if (write_all(fd, message, deadline)) {
      ::shutdown(fd, SHUT_WR);
      auto answer = read_all(fd, 16, deadline);
      ok = answer && *answer == "ok";
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<fs::path> xdg_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // An empty value fails here too, as its first character is the terminating zero.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return fs::path(dir);
}

// Creates just the last folder; `runtime_dir` must exist. An existing folder is accepted after the
// checks, which use lstat so that a symbolic link is seen as a link and refused. Any permission
// for group or others refuses it: 0750 & 077 is 050, not 0.
std::expected<fs::path, std::string> runtime_folder(const fs::path& runtime_dir, std::string_view identifier) {
  const fs::path folder = runtime_dir / std::string(identifier);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("not a private folder: " + folder.string());
  if (st.st_uid != ::geteuid()) return std::unexpected("folder of another user: " + folder.string());
  if ((st.st_mode & 077) != 0) return std::unexpected("folder open to others: " + folder.string());
  return folder;
}

// Differs from runtime_folder in the last step: an own folder with wider permissions, such as
// 0755, is narrowed to 0700 instead of refused. The owner is checked first.
std::expected<fs::path, std::string> private_data_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("not a private folder: " + folder.string());
  if (st.st_uid != ::geteuid()) return std::unexpected("folder of another user: " + folder.string());
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno_text("chmod"));
  return folder;
}

namespace {

// The socket path the running instance wrote into the lock file; empty while
// it has not written it yet.
std::string socket_named_in(const fs::path& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[sizeof(sockaddr_un::sun_path)];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // Zero bytes means a lock file just created or truncated. A full buffer is refused because such
  // a path would leave no room for its terminating zero.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>, std::string>
SingleInstance::acquire(const fs::path& lock_folder, const fs::path& socket_folder,
                        const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::milliseconds timeout) {
  const fs::path lock_path = lock_folder / "instance.lock";
  const fs::path socket_path = socket_folder / "instance.sock";
  sockaddr_un addr;
  if (!make_address(socket_path, addr)) return std::unexpected("socket path too long: " + socket_path.string());

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("open lock file"));
  // The kernel drops the lock when its holder dies, so a lock file left on disk does not block the
  // next start.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // First instance: a socket left by a crashed one is stale.
    ::unlink(socket_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ::close(lock_fd);
      return std::unexpected(errno_text("socket"));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      // The text is built before the closes, which may change errno.
      std::string error = errno_text("bind");
      ::close(fd);
      ::close(lock_fd);
      return std::unexpected(error);
    }
    // A later launch finds the socket through the lock file, whatever its
    // own runtime folder is.
    const std::string named = socket_path.string();
    // Written only once the socket listens, so a launch that reads this path can connect.
    // Truncating first removes the tail of a longer old path; a launch that reads the file in
    // between finds it empty and tries again.
    if (::ftruncate(lock_fd, 0) != 0 ||
        ::pwrite(lock_fd, named.data(), named.size(), 0) != static_cast<ssize_t>(named.size())) {
      std::string error = errno_text("write lock file");
      ::close(fd);
      ::unlink(socket_path.c_str());
      ::close(lock_fd);
      return std::unexpected(error);
    }
    // From here the object owns both descriptors and closes them.
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path));
  }
  ::close(lock_fd);

  json::Array list;
  for (const auto& a : args) list.emplace_back(a);
  const std::string message =
      json::dump(json::Value(json::Object{{"args", json::Value(std::move(list))}, {"cwd", cwd}}));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read again on every turn: the running instance may still be starting, and the file may be
    // empty or hold the path of an earlier one.
    const std::string running = socket_named_in(lock_path);
    if (!running.empty() && hand_over(running, message)) return HandedOver{};
    // Checked after an attempt, so even a zero timeout tries once. An attempt has its own 2 s
    // limit: with a timeout of 1 s, one begun at 0.9 s may last until about 2.9 s.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("the running instance did not take the launch"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, fs::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {
  // Without the pipe the thread could not be stopped, so listen refuses to start it when these are
  // -1.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

// The order matters. The thread is woken and joined while its descriptors are still open, which
// can take as long as the client being served. The socket file goes before the lock: the other way
// round, a new instance could bind its socket and have it removed by this unlink. Must not run on
// the serving thread, which cannot join itself.
SingleInstance::~SingleInstance() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);  // releases the lock
}

void SingleInstance::listen(Handler handler) {
  // A second call changes nothing, and the first handler stays. The handler is stored before the
  // thread starts, so serve reads it without a lock.
  if (thread_.joinable() || wake_[0] < 0) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

// Serves one client at a time; further launches wait in the socket's backlog, as do those that
// arrive before listen is called.
void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a stop wins over a waiting launch. The byte is left unread.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Must not block, since read_all and write_all rely on wait_fd for their waiting.
    const int client = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    const auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
    auto text = read_all(client, kMaxMessage, deadline);
    std::vector<std::string> args;
    std::string cwd;
    bool valid = false;
    if (text) {
      auto value = json::parse(*text);
      if (value && value->is_object()) {
        const auto* a = value->as_object().find("args");
        const auto* c = value->as_object().find("cwd");
        // Both keys must be present with the right type, and one argument that is not a string
        // refuses the whole message.
        valid = a != nullptr && a->is_array() && c != nullptr && c->is_string();
        if (valid) {
          for (const auto& item : a->as_array()) {
            if (!item.is_string()) {
              valid = false;
              break;
            }
            args.push_back(item.as_string());
          }
          cwd = c->as_string();
        }
      }
    }
    // The handler runs on this thread, before the answer, so "ok" means that it was called with
    // the launch if one is set. The answer shares the read's deadline: after 1.5 s of reading, 0.5
    // s is left. A bad message is closed without an answer, which hand_over reports as failure.
    if (valid) {
      // The handler only posts its work, so the launch is answered at once.
      if (handler_) handler_(args, cwd);
      write_all(client, "ok", deadline);
      ::close(client);
    } else {
      LOG_WARN(kSingleInstanceLog, "single-instance.bad-launch-message");
      ::close(client);
    }
  }
}

}  // namespace tervo::shell::gtk
