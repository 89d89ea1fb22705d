/*
 * Runs a helper program with bytes on its standard input and collects its standard output under
 * resource limits. The parent feeds and drains the child in one poll loop, so neither side can
 * block the other on a full buffer, then waits for the exit. One deadline covers both phases.
 * Passing it, or too much output, gets the child killed and reaped before run returns.
 */
#include "platform/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace tervo::platform::child {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 for none, so the early returns in run close what was opened so far.
// Don't copy it: both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

}  // namespace

// Looks in the folder of the running executable first. The fallback is returned as given, without
// a check that it exists.
std::filesystem::path helper_path(const std::string& name, const std::filesystem::path& fallback) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / name;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return fallback;
}

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::span<const std::uint8_t> input, const Limits& limits) {
  // Starts as NotStarted, which is what each early return below reports.
  Outcome outcome;
  // Standard input is a socket so that a child gone early costs no SIGPIPE.
  int in_pair[2];
  int out_pipe[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of the output's write end would hold back end of file.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return outcome;
  Fd in_parent{in_pair[0]}, in_child{in_pair[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return outcome;
  Fd out_parent{out_pipe[0]}, out_child{out_pipe[1]};
  ::shutdown(in_child.fd, SHUT_WR);

  // Everything the child needs is prepared before fork.
  const std::string path = program.string();
  // argv points into these strings, so the pointers are taken only once the vector has stopped
  // growing.
  std::vector<std::string> owned;
  owned.push_back(path);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Soft and hard limits are equal, so an unprivileged helper cannot raise them again.
  const rlimit as{limits.memory_bytes, limits.memory_bytes};
  const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
  const rlimit none{0, 0};
  const rlimit files{limits.file_bytes, limits.file_bytes};

  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(in_child.fd, 0);
    ::dup2(out_child.fd, 1);
    // This descriptor needs no close of its own; close_range below takes it along with everything
    // else from 3 up.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::setrlimit(RLIMIT_AS, &as);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_FSIZE, &files);
    ::setrlimit(RLIMIT_CORE, &none);
    // A group of its own, so that whatever it starts ends with it.
    ::setpgid(0, 0);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // The parent must drop its copies of the child's ends: with out_child still open here, the read
  // loop would never see end of file.
  in_child.reset();
  out_child.reset();
  ::fcntl(in_parent.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(out_parent.fd, F_SETFL, O_NONBLOCK);
  // With nothing to send, closing at once gives the child end of file straight away.
  if (input.empty()) in_parent.reset();

  std::size_t sent = 0;
  bool overflow = false;
  bool timed_out = false;
  const auto deadline = Clock::now() + limits.timeout;
  while (out_parent.fd >= 0) {
    // Truncated to whole milliseconds, so less than 1 ms left already counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_parent.fd, POLLIN, 0}, {in_parent.fd, POLLOUT, 0}};
    const nfds_t n = in_parent.fd >= 0 ? 2 : 1;
    if (::poll(fds, n, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) break;
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::send(in_parent.fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // The child has stopped reading its input. That alone is no failure, since it may still
      // write a full answer, so only the sending stops.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_parent.reset();
      if (sent == input.size()) in_parent.reset();  // end of input
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buf[65536];
      const ssize_t r = ::read(out_parent.fd, buf, sizeof buf);
      if (r > 0) {
        // The collected output never exceeds max_output, so the subtraction cannot wrap. With 10
        // bytes of room, a read of 10 is kept and a read of 11 is an overflow, none of which is
        // stored.
        if (static_cast<std::size_t>(r) > limits.max_output - outcome.output.size()) {
          overflow = true;
          break;
        }
        outcome.output.insert(outcome.output.end(), buf, buf + r);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_parent.reset();
      }
    }
  }
  int status = 0;
  bool reaped = false;
  // Output closed: the child still gets no more than the deadline to end.
  while (!timed_out && !overflow) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = done == pid;
      break;
    }
    if (Clock::now() >= deadline)
      timed_out = true;
    else
      ::usleep(1000);
  }
  // The group is killed as well as the process itself, and the blocking wait then collects the
  // child so that no zombie stays behind.
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Checked before the wait status, because a child killed above would otherwise be reported as
  // Signalled.
  if (timed_out) {
    outcome.end = Outcome::End::TimedOut;
  } else if (overflow) {
    outcome.end = Outcome::End::Overflow;
  } else if (WIFEXITED(status)) {
    outcome.end = Outcome::End::Exited;
    // A program that could not be executed also ends here, with the 127 of the child's _exit.
    outcome.status = WEXITSTATUS(status);
  } else {
    outcome.end = Outcome::End::Signalled;
    outcome.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

}  // namespace tervo::platform::child
