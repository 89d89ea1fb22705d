// File-system paths as file URLs ("file:///a%20b") and back: the one form in
// which the pasteboards, the thumbnailers and the opener hand a file on, and
// the percent-decoding it uses.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tervo::platform {

// The file URL of a path: every byte but ASCII letters, digits and "-._~/"
// percent-encoded ("%20", "%C3%BC"). A relative path is taken from the
// working directory, as a file URL names a file by its whole path.
std::string path_to_file_url(std::string_view path);

// Why a URL names no file.
enum class PathRefusal : std::uint8_t {
  NotFileUrl,        // another scheme
  Remote,            // a file URL of another host
  ControlCharacter,  // its path would hold a NUL or another control character
  TooLong,           // its path is PATH_MAX bytes or longer: no file has it
};

// The path of a local file URL ("file:///..." or "file://localhost/..."),
// percent-decoded; a "%" not followed by two hex digits stays as it is.
// Refused: another scheme, another host, a path that would hold a NUL or
// another control character, or one of PATH_MAX bytes or longer.
std::expected<std::string, PathRefusal> file_url_path(std::string_view url);

// `text` with every "%" and two hex digits replaced by the byte they name;
// any other "%" stays as it is.
std::string percent_decoded(std::string_view text);

}  // namespace tervo::platform
