#include "platform/common/file_url.h"

#include <climits>
#include <filesystem>

#include "base/hex.h"

namespace tervo::platform {
namespace {

constexpr std::string_view kFileScheme = "file://";

bool kept_in_path(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Whether a text holds a control character: C0, DEL, or C1 in UTF-8.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string path_to_file_url(std::string_view path) {
  std::string absolute;
  if (!path.starts_with('/')) {
    std::error_code ec;
    absolute = std::filesystem::absolute(std::filesystem::path(path), ec).string();
    path = absolute;
  }
  std::string out(kFileScheme);
  out.reserve(out.size() + path.size());
  for (const char c : path) {
    if (kept_in_path(c)) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    hex::append_byte(out, b);
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex::digit_value(text[i + 1]);
      const int lo = hex::digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::expected<std::string, PathRefusal> file_url_path(std::string_view url) {
  if (!url.starts_with(kFileScheme)) return std::unexpected(PathRefusal::NotFileUrl);
  url.remove_prefix(kFileScheme.size());
  // The host part: empty or localhost.
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return std::unexpected(PathRefusal::Remote);
  const std::string_view host = url.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::unexpected(PathRefusal::Remote);
  url.remove_prefix(slash);
  // The kernel takes no path this long (PATH_MAX counts the closing NUL).
  // Decoding shortens a text to a third at the most, so a longer one is
  // refused before it is decoded.
  if (url.size() / 3 >= PATH_MAX) return std::unexpected(PathRefusal::TooLong);
  std::string out = percent_decoded(url);
  if (out.size() >= PATH_MAX) return std::unexpected(PathRefusal::TooLong);
  // No file's path holds a NUL, and a path with a line break or another
  // control character in it is not passed on to be pasted or typed.
  if (has_control(out)) return std::unexpected(PathRefusal::ControlCharacter);
  return out;
}

}  // namespace tervo::platform
