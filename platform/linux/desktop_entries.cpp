/*
 * Finds the installed applications in the XDG data folders and picks the desktop entry and PNG
 * icon that belong to a window. The folder order from data_dirs carries meaning: scan_entries lets
 * the first folder win an id, find_icon_png prefers earlier folders within a size, and
 * picker_folder walks the list backwards. File contents pass through read_small and its size cap
 * before they are parsed or checked. Missing folders and unreadable files are skipped or give an
 * empty result. EntryCache shares one scan between callers, while DesktopInstalledApps scans anew
 * for each list.
 */
#include "platform/linux/desktop_entries.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace tervo::platform::xdg {

namespace fs = std::filesystem;

namespace {

// A newly installed application can stay unnoticed by EntryCache for this long.
constexpr auto kRescan = std::chrono::seconds(60);
// Desktop files and icons are small; anything larger is not read.
constexpr std::uintmax_t kMaxDesktopFile = 1 << 20;
constexpr std::uintmax_t kMaxIconFile = 8 << 20;

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 names pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// An empty name matches nothing, not even another empty one. Otherwise an entry without
// StartupWMClass would match every window without a class.
bool iequal(std::string_view a, std::string_view b) { return !a.empty() && lower(a) == lower(b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Value escapes of desktop files: \s \n \t \r \\.
std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      // Covers the doubled backslash; an unknown escape keeps its character and loses the
      // backslash, so \; becomes ;.
      default:
        out += v[i];
        break;
    }
  }
  return out;
}

// The first word of an Exec line, with its quoting removed.
std::string first_word(std::string_view exec) {
  exec = trim(exec);
  std::string out;
  // For "/opt/My App/run" %U this gives /opt/My App/run; a missing closing quote takes the rest of
  // the line.
  if (!exec.empty() && exec.front() == '"') {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      out += exec[i];
    }
    return out;
  }
  return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

std::string base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The type is checked before opening, so a named pipe in one of these folders cannot block the
// read.
std::optional<std::string> read_small(const fs::path& file, std::uintmax_t cap) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > cap) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME counts as unset, and the default under HOME applies.
  if (data_home != nullptr && *data_home == '/') {
    dirs.emplace_back(data_home);
  } else if (home != nullptr && *home == '/') {
    dirs.emplace_back(fs::path(home) / ".local/share");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view one = list.substr(0, colon);
    if (one.starts_with('/')) {
      fs::path p(one);
      // Repeated folders are dropped and the first position kept: "/usr/share::rel:/usr/share"
      // adds one folder, as the empty and the relative item fail the test above.
      if (std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(std::move(p));
    }
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id, fs::path path) {
  DesktopEntry entry;
  entry.id = std::move(id);
  entry.path = std::move(path);
  bool in_group = false;
  bool seen_group = false;
  std::string type;
  std::string exec;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    // Takes the newline along too; a last line without one empties the text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Other groups, such as [Desktop Action ...], carry their own Name and Exec, which would
      // overwrite the application's if their lines were read.
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The key has to match in full, so translations such as Name[de] are passed over.
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape(trim(line.substr(eq + 1)));
    if (key == "Type")
      type = value;
    else if (key == "Name")
      entry.name = value;
    else if (key == "Exec")
      exec = value;
    else if (key == "TryExec")
      entry.try_exec = value;
    else if (key == "Icon")
      entry.icon = value;
    else if (key == "StartupWMClass")
      entry.startup_wm_class = value;
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  // Exec is not required; without it exec_program stays empty and can match no executable.
  if (!seen_group || type != "Application" || entry.name.empty()) return std::nullopt;
  entry.exec_program = first_word(exec);
  return entry;
}

std::optional<DesktopEntry> read_desktop_file(const fs::path& file) {
  auto text = read_small(file, kMaxDesktopFile);
  if (!text) return std::nullopt;
  return parse_desktop_entry(*text, file.filename().string(), file);
}

std::vector<DesktopEntry> scan_entries(const std::vector<fs::path>& dirs) {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    const fs::path apps = dir / "applications";
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> found;
    // A missing applications folder sets ec and the loop body never runs; an error midway ends the
    // walk but keeps what was found.
    for (fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".desktop") continue;
      // Sub-folders become part of the id with "-" ("kde4/foo.desktop" -> "kde4-foo.desktop").
      std::string id = p.lexically_relative(apps).string();
      std::replace(id.begin(), id.end(), '/', '-');
      found.emplace_back(std::move(id), p);
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It also settles
    // which file wins when a/b.desktop and a-b.desktop in one folder give the same id: the path
    // decides.
    std::sort(found.begin(), found.end());
    for (auto& [id, path] : found) {
      // The id is claimed before the file is read, so a hidden or unparsable entry in an earlier
      // folder still masks the later ones. This is how Hidden=true in the user's folder removes a
      // system application.
      if (!seen.insert(id).second) continue;  // shadowed by an earlier folder
      auto text = read_small(path, kMaxDesktopFile);
      if (!text) continue;
      auto entry = parse_desktop_entry(*text, id, path);
      if (entry && !entry->hidden) out.push_back(std::move(*entry));
    }
  }
  return out;
}

// Each rule runs over all the entries before the next weaker one is tried, so an early weak match
// cannot beat a later strong one. The result points into `entries` and lives only as long as that
// vector.
const DesktopEntry* match_entry(const std::vector<DesktopEntry>& entries, std::string_view wm_instance,
                                std::string_view wm_class, std::string_view exe_name) {
  for (const auto& e : entries)
    if (iequal(e.startup_wm_class, wm_class) || iequal(e.startup_wm_class, wm_instance)) return &e;
  for (const auto& e : entries) {
    std::string_view id = e.id;
    id.remove_suffix(std::min<std::size_t>(id.size(), 8));  // ".desktop"
    const auto dot = id.rfind('.');
    // The last part of a reverse-DNS id counts as well: org.gnome.Nautilus.desktop gives Nautilus,
    // which matches a window class "nautilus".
    const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
    for (std::string_view name : {wm_class, wm_instance})
      if (iequal(id, name) || iequal(last, name)) return &e;
  }
  if (!exe_name.empty()) {
    for (const auto& e : entries)
      if (iequal(base_name(e.exec_program), exe_name) || iequal(base_name(e.try_exec), exe_name)) return &e;
  }
  return nullptr;
}

std::optional<fs::path> find_icon_png(const std::vector<fs::path>& dirs, std::string_view icon) {
  if (icon.empty()) return std::nullopt;
  std::error_code ec;
  if (icon.front() == '/') {
    fs::path p(icon);
    if (p.extension() == ".png" && fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
  }
  // An icon name with a slash in it could lead out of the icon folders.
  if (icon.find('/') != std::string_view::npos) return std::nullopt;
  const std::string file = std::string(icon) + ".png";
  static constexpr std::array<std::string_view, 9> kSizes = {"256x256", "192x192", "128x128", "96x96", "64x64",
                                                             "48x48",   "32x32",   "24x24",   "16x16"};
  // Size is the outer loop: a 256x256 icon in the last folder is preferred to a 48x48 one in the
  // first.
  for (std::string_view size : kSizes) {
    for (const auto& dir : dirs) {
      fs::path p = dir / "icons/hicolor" / size / "apps" / file;
      if (fs::is_regular_file(p, ec)) return p;
    }
  }
  for (const auto& dir : dirs) {
    fs::path p = dir / "pixmaps" / file;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<Bytes> read_png_file(const fs::path& file) {
  auto text = read_small(file, kMaxIconFile);
  // The content decides here, not the file extension.
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!text || !text->starts_with(kSignature)) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

std::vector<DesktopEntry> EntryCache::entries() {
  // Held during the scan too, so callers arriving together wait for one scan instead of each
  // starting their own. They get a copy, which a later rescan does not disturb.
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!read_at_ || now - *read_at_ >= kRescan) {
    entries_ = scan_entries(dirs_);
    read_at_ = now;
  }
  return entries_;
}

std::vector<InstalledBundle> DesktopInstalledApps::installed_bundles() {
  std::vector<InstalledBundle> out;
  for (auto& entry : scan_entries(dirs_)) out.push_back(InstalledBundle{entry.name, entry.path.string()});
  return out;
}

AppPickerFolder DesktopInstalledApps::picker_folder() {
  AppPickerFolder picker{"Applications", {"desktop"}, "/usr/share/applications", true};
  // Backwards, because the system's folders come last in the list; if none has an applications
  // folder, the default above stays.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
    std::error_code ec;
    if (fs::is_directory(*it / "applications", ec)) {
      picker.folder = *it / "applications";
      break;
    }
  }
  return picker;
}

std::optional<std::string> DesktopInstalledApps::name_of(const fs::path& file) {
  auto entry = read_desktop_file(file);
  if (!entry) return std::nullopt;
  return entry->name;
}

}  // namespace tervo::platform::xdg
