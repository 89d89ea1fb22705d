/*
 * Reads a copied file's text after a chain of checks, answering with the text or the first reason
 * against it. The name and volume come first, then the status by path, the status of the opened
 * descriptor, and last the size and the bytes. FileOps lets a caller replace the opening, the
 * dataless test and the volume test, while stat, fstat and read stay direct system calls. The
 * line-end helper works on texts alone.
 */
#include "core/src/files/file_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/src/files/volume_kind.h"
#include "core/src/util/utf8.h"

namespace tervo::file_content {

namespace {

// Indexed by the value of Ineligible, so the order must follow the enumerators: OverCap is 10 and
// picks "over-cap".
constexpr std::array<std::string_view, 14> kNames = {
    "not-one-path", "unrecorded", "pictured",   "not-local", "missing",  "not-a-file", "dataless",
    "changed",      "denied",     "unreadable", "over-cap",  "not-text", "timed-out",  "no-worker",
};

// Extensions whose files are shown as pictures, never as text.
constexpr std::array<std::string_view, 11> kPictured = {"html", "htm", "xhtml", "shtml", "svg",       "svgz",
                                                        "rtf",  "pdf", "ps",    "eps",   "webarchive"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The reason a file's status rules it out, if any.
std::optional<Ineligible> check_status(const struct stat& st, const ExpectedFile& expected, const FileOps& ops) {
  if (!S_ISREG(st.st_mode)) return Ineligible::NotAFile;
  // An unset is_dataless counts as "data present"; the other two operations are called unchecked
  // and must be set.
  if (ops.is_dataless && ops.is_dataless(st)) return Ineligible::Dataless;
  // Inode numbers are unique only within one file system, so the device must agree as well.
  if (st.st_ino != expected.inode || !expected.device ||
      !volume_kind::on_startup_disk(static_cast<std::uint64_t>(st.st_dev), *expected.device))
    return Ineligible::Changed;
  return std::nullopt;
}

}  // namespace

std::string_view ineligible_name(Ineligible reason) { return kNames.at(static_cast<std::size_t>(reason)); }

FileOps FileOps::system() {
  FileOps ops;
  ops.open_file = [](const std::filesystem::path& path) -> std::expected<int, std::error_code> {
    // O_NONBLOCK keeps the open from hanging should a pipe have taken the file's place since the
    // status check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return fd;
  };
  ops.is_dataless = [](const struct stat&) { return false; };
  ops.on_local_volume = [](const std::filesystem::path& path) { return volume_kind::on_local_volume(path); };
  return ops;
}

bool extension_in(const std::filesystem::path& path, std::span<const std::string_view> extensions) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() > 15) return false;
  // Only the file's side is lowered, so the entries of `extensions` must be lower case already.
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

ReadResult read_bounded(const std::filesystem::path& path, const ExpectedFile& expected, const FileOps& ops) {
  if (extension_in(path, kPictured)) return Ineligible::Pictured;
  if (!ops.on_local_volume(path)) return Ineligible::NotLocal;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Ineligible::Missing : Ineligible::Unreadable;
  if (auto reason = check_status(st, expected, ops)) return *reason;

  auto opened = ops.open_file(path);
  // Only EPERM maps to Denied; EACCES, or a file gone since the stat, gives Unreadable.
  if (!opened) return opened.error().value() == EPERM ? Ineligible::Denied : Ineligible::Unreadable;
  const int fd = *opened;
  struct stat open_st {};
  if (::fstat(fd, &open_st) != 0) {
    ::close(fd);
    return Ineligible::Unreadable;
  }
  // The path may name another file by now, so the checks run again on the descriptor that is
  // actually read.
  if (auto reason = check_status(open_st, expected, ops)) {
    ::close(fd);
    return *reason;
  }
  // One byte beyond the cap tells a full file from a longer one: 81,920 bytes read pass, 81,921
  // are over, whatever size the status gave.
  std::string bytes(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Ineligible::Unreadable;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxFileBytes) return Ineligible::OverCap;
  bytes.resize(got);
  const bool bom = bytes.starts_with("\xEF\xBB\xBF");
  std::string_view text = bytes;
  if (bom) text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos || !utf8::is_valid(text)) return Ineligible::NotText;
  // The mask keeps the nine permission bits and drops the file type and the set-id and sticky
  // bits.
  return FileText{std::string(text), bom, static_cast<std::uint32_t>(open_st.st_mode & 0777)};
}

std::string with_line_ends_of(std::string_view current, std::string_view replacement) {
  std::size_t crlf = 0;
  for (std::size_t at = current.find("\r\n"); at != std::string_view::npos; at = current.find("\r\n", at + 2)) ++crlf;
  const auto lf = static_cast<std::size_t>(std::count(current.begin(), current.end(), '\n'));
  if (crlf == 0 || crlf != lf) return std::string(replacement);
  std::string out;
  out.reserve(replacement.size() + replacement.size() / 16);
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    // Dropping this CR lets the LF step add it back once: "x\r\ny\n" becomes "x\r\ny\r\n". A CR
    // without an LF after it is kept.
    if (c == '\r' && i + 1 < replacement.size() && replacement[i + 1] == '\n') continue;  // the LF follows
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace tervo::file_content
