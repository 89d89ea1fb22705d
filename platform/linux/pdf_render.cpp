#include "platform/linux/pdf_render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/common/png_encode.h"

namespace tervo::platform::pdf {

namespace {

constexpr std::string_view kTarget = "tervo_lib::pdf_preview";
constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxOutput = kHeader + std::size_t{2048} * 2048 * 4;

using Clock = std::chrono::steady_clock;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

}  // namespace

std::filesystem::path default_helper() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "tervo-pdf-page";
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
#ifdef TERVO_PDF_HELPER_PATH
  return TERVO_PDF_HELPER_PATH;
#else
  return {};
#endif
}

std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf, const RenderOptions& options) {
  if (pdf.empty() || options.helper.empty()) return std::nullopt;
  // Standard input is a socket so that a child gone early costs no SIGPIPE.
  int in_pair[2];
  int out_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return std::nullopt;
  Fd in_parent{in_pair[0]}, in_child{in_pair[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_parent{out_pipe[0]}, out_child{out_pipe[1]};
  ::shutdown(in_child.fd, SHUT_WR);

  const std::string helper = options.helper.string();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(in_child.fd, 0);
    ::dup2(out_child.fd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    const rlimit as{options.memory_bytes, options.memory_bytes};
    const rlimit cpu{options.cpu_seconds, options.cpu_seconds};
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_AS, &as);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_FSIZE, &none);
    ::setrlimit(RLIMIT_CORE, &none);
    char* const argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    ::execv(helper.c_str(), argv);
    ::_exit(127);
  }
  in_child.reset();
  out_child.reset();
  ::fcntl(in_parent.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(out_parent.fd, F_SETFL, O_NONBLOCK);

  std::vector<std::uint8_t> out;
  std::size_t sent = 0;
  bool overflow = false;
  bool timed_out = false;
  const auto deadline = Clock::now() + options.timeout;
  while (out_parent.fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_parent.fd, POLLIN, 0}, {in_parent.fd, POLLOUT, 0}};
    const nfds_t n = in_parent.fd >= 0 ? 2 : 1;
    if (::poll(fds, n, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) break;
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::send(in_parent.fd, pdf.data() + sent, pdf.size() - sent, MSG_NOSIGNAL);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_parent.reset();
      if (sent == pdf.size()) in_parent.reset();  // end of input
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buf[65536];
      const ssize_t r = ::read(out_parent.fd, buf, sizeof buf);
      if (r > 0) {
        out.insert(out.end(), buf, buf + r);
        if (out.size() > kMaxOutput) {
          overflow = true;
          break;
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_parent.reset();
      }
    }
  }
  if (timed_out || overflow) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    LOG_WARN(kTarget, "pdf preview renderer killed after {} ms", options.timeout.count());
    return std::nullopt;
  }
  if (overflow) {
    LOG_WARN(kTarget, "pdf preview renderer wrote too much; killed");
    return std::nullopt;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::nullopt;  // no page image
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFSIGNALED(status))
      LOG_WARN(kTarget, "pdf preview renderer ended by signal {}", WTERMSIG(status));
    else
      LOG_WARN(kTarget, "pdf preview renderer failed with status {}", WEXITSTATUS(status));
    return std::nullopt;
  }
  if (out.size() < kHeader) {
    LOG_WARN(kTarget, "pdf preview renderer answered no image");
    return std::nullopt;
  }
  const std::uint32_t width = le32(out.data());
  const std::uint32_t height = le32(out.data() + 4);
  if (width == 0 || height == 0 || width > 2048 || height > 2048 ||
      out.size() != kHeader + std::size_t{width} * height * 4) {
    LOG_WARN(kTarget, "pdf preview renderer answered a malformed image");
    return std::nullopt;
  }
  auto png = encode_png(std::span(out).subspan(kHeader), width, height);
  if (!png) return std::nullopt;
  return Image{std::move(*png), "image/png", width, height};
}

std::optional<Image> HelperPdfRenderer::render_first_page(std::span<const std::uint8_t> bytes) {
  return pdf::render_first_page(bytes, options_);
}

}  // namespace tervo::platform::pdf
