// The desktop's thumbnailer entries (<data dir>/thumbnailers/*.thumbnailer),
// as file managers use them: which installed program draws a thumbnail for a
// MIME type, and the argument list it is run with (no shell): %i the input
// path, %o the output PNG, %s the size in pixels, %u the input's file URI,
// %% a percent sign.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::platform::thumbnailers {

struct Entry {
  std::filesystem::path program;  // resolved to an executable file
  std::vector<std::string> args;  // the Exec line after the program, field codes unexpanded
  std::vector<std::string> mime_types;
};

// The folders searched, first one first: $XDG_DATA_HOME/thumbnailers, then
// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> default_folders();

// The file's MIME type as the desktop's shared MIME database names it: from
// its name, and, when `sniff` is set and the name leaves the type uncertain,
// from its first bytes too. None when the database knows neither.
std::optional<std::string> mime_type(const std::filesystem::path& file, bool sniff = true);

// Reads one entry; none when it has no Exec, its TryExec or program is not an
// executable file, or its Exec line cannot be split.
std::optional<Entry> parse_entry(std::string_view text);

// The first entry, in folder order and then by file name, that lists the
// MIME type or one of its aliases.
std::optional<Entry> find_entry(const std::vector<std::filesystem::path>& folders, std::string_view mime_type);

// The entry's argument list for one run.
std::vector<std::string> expand(const Entry& entry, const std::filesystem::path& input,
                                const std::filesystem::path& output, unsigned side);

}  // namespace tervo::platform::thumbnailers
