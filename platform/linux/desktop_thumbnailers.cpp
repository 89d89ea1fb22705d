/*
 * Finds the installed thumbnailer program for a file's type and builds its arguments; nothing is
 * run here. mime_type names the type, find_entry looks it up in folders such as those from
 * default_folders, and expand fills the paths and size into the arguments of the entry found.
 * parse_entry accepts only entries whose program can be resolved, so an entry for a program that
 * is not installed does not hide a usable one further on.
 */
#include "platform/linux/desktop_thumbnailers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <gio/gio.h>

#include "platform/common/file_url.h"

namespace tervo::platform::thumbnailers {

namespace {

// As much of a file's head as the MIME database's magic looks at.
constexpr std::size_t kSniffBytes = 4096;

// Entries larger than this are not thumbnailer entries.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The regular-file test matters because folders normally pass the X_OK check too.
bool executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A program named without a folder is looked up in $PATH.
std::optional<std::filesystem::path> resolve_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A relative path with a slash is refused, as its meaning would depend on the current folder.
  // Empty and relative items of $PATH are skipped below for the same reason.
  if (name.find('/') != std::string::npos) {
    if (name.front() != '/' || !executable_file(name)) return std::nullopt;
    return std::filesystem::path(name);
  }
  const char* env = std::getenv("PATH");
  std::stringstream dirs(env && *env ? env : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty() || dir.front() != '/') continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Splits an Exec line into arguments: white space separates them, double
// quotes group them and, inside quotes, a backslash escapes the next
// character. None for an unclosed quote.
std::optional<std::vector<std::string>> split_exec(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // Tells an empty quoted argument from no argument at all: a "" b gives three arguments, while
  // extra spaces add none.
  bool in_token = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      // A quote may open in the middle of a word: --title="a b" becomes the single argument
      // --title=a b.
      quoted = true;
      in_token = true;
    } else if (c == ' ' || c == '\t') {
      if (in_token) args.push_back(std::move(current));
      // The string may have been moved from, so it is cleared to a known state before reuse.
      current.clear();
      in_token = false;
    } else {
      current += c;
      in_token = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_token) args.push_back(std::move(current));
  return args;
}

}  // namespace

std::vector<std::filesystem::path> default_folders() {
  std::vector<std::filesystem::path> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  if (home && *home == '/') {
    folders.push_back(std::filesystem::path(home) / "thumbnailers");
  } else if (user && *user == '/') {
    folders.push_back(std::filesystem::path(user) / ".local/share/thumbnailers");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');) {
    if (!dir.empty() && dir.front() == '/') folders.push_back(std::filesystem::path(dir) / "thumbnailers");
  }
  return folders;
}

// Guesses from the name first and opens the file only when that is uncertain and the caller allows
// it. None when the type stays unknown.
std::optional<std::string> mime_type(const std::filesystem::path& file, bool sniff) {
  const std::string name = file.filename().string();
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (uncertain && sniff) {
    std::array<guchar, kSniffBytes> head{};
    std::size_t length = 0;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    if (const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); fd >= 0) {
      // Reads on after short reads until the buffer is full or the file ends. A read error is
      // turned into 0, because a negative n would wrap when added to length.
      for (ssize_t n = 1; n > 0 && length < head.size(); length += static_cast<std::size_t>(n)) {
        n = ::read(fd, head.data() + length, head.size() - length);
        if (n < 0) n = 0;
      }
      ::close(fd);
    }
    // An empty or unreadable file keeps the guess made from its name.
    if (length > 0) {
      g_free(type);
      type = g_content_type_guess(name.c_str(), head.data(), length, nullptr);
    }
  }
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  g_free(type);
  if (!mime) return std::nullopt;
  std::string answer(mime);
  g_free(mime);
  // The generic type says only that the bytes are unknown, so no thumbnailer is looked up for it.
  if (answer == "application/octet-stream") return std::nullopt;
  return answer;
}

std::optional<Entry> parse_entry(std::string_view text) {
  std::optional<std::string> try_exec;
  std::optional<std::string> exec;
  std::string mime_types;
  bool in_entry = false;
  std::stringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Thumbnailer Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    // For a value of spaces only, the search gives npos and the whole value is erased.
    value.erase(0, value.find_first_not_of(' '));
    if (key == "TryExec") try_exec = value;
    if (key == "Exec") exec = value;
    if (key == "MimeType") mime_types = value;
  }
  if (!exec) return std::nullopt;
  // A TryExec that cannot be resolved means the program is not installed; an empty TryExec= line
  // rejects the entry too.
  if (try_exec && !resolve_program(*try_exec)) return std::nullopt;
  auto args = split_exec(*exec);
  if (!args || args->empty()) return std::nullopt;
  auto program = resolve_program(args->front());
  if (!program) return std::nullopt;
  Entry entry;
  entry.program = *program;
  // The program is kept apart, so args starts at the first real argument.
  entry.args.assign(args->begin() + 1, args->end());
  std::stringstream types(mime_types);
  for (std::string type; std::getline(types, type, ';');) {
    if (!type.empty()) entry.mime_types.push_back(lower_ascii(type));
  }
  return entry;
}

// Earlier folders win, and within a folder the first matching file in sorted order, so the choice
// does not depend on directory order.
std::optional<Entry> find_entry(const std::vector<std::filesystem::path>& folders, std::string_view mime_type) {
  const std::string wanted = lower_ascii(std::string(mime_type));
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".thumbnailer") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::error_code size_ec;
      const auto size = std::filesystem::file_size(file, size_ec);
      if (size_ec || size > kMaxEntryBytes) continue;
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto entry = parse_entry(text);
      if (!entry) continue;
      for (const auto& listed : entry->mime_types) {
        // The plain comparison settles the usual case; GIO's also recognises aliases of the same
        // type.
        if (listed == wanted || g_content_type_equals(listed.c_str(), wanted.c_str())) return entry;
      }
    }
  }
  return std::nullopt;
}

// Field codes are filled after the Exec line has been split, so a path with spaces stays one
// argument. With side 512, the argument %sx%s becomes 512x512.
std::vector<std::string> expand(const Entry& entry, const std::filesystem::path& input,
                                const std::filesystem::path& output, unsigned side) {
  std::vector<std::string> out;
  out.reserve(entry.args.size());
  for (const auto& arg : entry.args) {
    std::string expanded;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      // A % at the end of an argument has no code after it and is copied as it stands.
      if (arg[i] != '%' || i + 1 == arg.size()) {
        expanded += arg[i];
        continue;
      }
      switch (arg[++i]) {
        case 'i':
          expanded += input.string();
          break;
        case 'o':
          expanded += output.string();
          break;
        case 's':
          expanded += std::to_string(side);
          break;
        case 'u':
          expanded += path_to_file_url(input.string());
          break;
        // The second % is consumed here, so %%i gives the text %i and not the input path.
        case '%':
          expanded += '%';
          break;
        default:
          break;  // a field code this program does not fill
      }
    }
    // Pushed even when empty: an argument that was only an unknown code still holds its place.
    out.push_back(std::move(expanded));
  }
  return out;
}

}  // namespace tervo::platform::thumbnailers
