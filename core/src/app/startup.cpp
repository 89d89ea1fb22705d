/*
 * Keeps the autostart entry and the setting in agreement through one callable, the setter. wire
 * calls it once in Startup mode, where a disagreement counts as the user's choice and goes back
 * into the setting, then hands it to the store's listener, which calls it in Change mode. The
 * setter judges the entry's text with entry_switched_on, writes or removes the file, and judges it
 * again to name the outcome. So the text entry_text writes must itself read as switched on.
 */
#include "core/src/app/startup.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "platform/common/private_files.h"

namespace tervo::startup {

namespace {

constexpr const char* kStartupLog = "tervo_lib::startup";

const char* bool_text(bool b) { return b ? "true" : "false"; }

// One argument of the Exec key: in double quotes with `"`, `` ` ``, `$` and
// `\` escaped, `%` doubled; then the backslashes of a string value doubled.
std::string quote_exec(const std::string& path) {
  // The two escapings stack. The path /a$b is "/a\$b" after the first loop and "/a\\$b" after the
  // second, and one backslash in the path ends as four. A single percent sign would start a field
  // code such as %f.
  std::string arg = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  std::string out;
  for (char c : arg) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The keys of the [Desktop Entry] group that switch an entry off; a key
// given twice counts with its last value.
struct SwitchKeys {
  // An absent key and an empty value differ: entry_switched_on takes a bare "OnlyShowIn=" as a
  // list that names no desktop, so the entry is off everywhere.
  std::optional<std::string> hidden, gnome_enabled, only_show_in, not_show_in;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

SwitchKeys switch_keys(std::string_view text) {
  SwitchKeys keys;
  bool in_entry = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    std::string value(trimmed(line.substr(eq + 1)));
    if (key == "Hidden") keys.hidden = std::move(value);
    if (key == "X-GNOME-Autostart-enabled") keys.gnome_enabled = std::move(value);
    if (key == "OnlyShowIn") keys.only_show_in = std::move(value);
    if (key == "NotShowIn") keys.not_show_in = std::move(value);
  }
  return keys;
}

// Compares whole items, so "KDE" is not found in "KDE4;". In "GNOME;KDE;" the items run from 0 to
// 5 and from 6 to 9; empty items are skipped.
bool listed(const std::string& list, const std::string& desktop) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(';', start), list.size());
    if (end > start && std::string_view(list).substr(start, end - start) == desktop) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> current_desktops() {
  std::vector<std::string> desktops;
  const char* env = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string_view list = env != nullptr ? env : "";
  std::size_t start = 0;
  while (start < list.size()) {
    const auto end = std::min(list.find(':', start), list.size());
    if (end > start) desktops.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return desktops;
}

bool entry_switched_on(std::string_view text, const std::vector<std::string>& desktops) {
  const SwitchKeys keys = switch_keys(text);
  if (keys.hidden == "true" || keys.hidden == "1") return false;
  if (keys.gnome_enabled == "false" || keys.gnome_enabled == "0") return false;
  // The session's desktops in their order: the first one either list names decides.
  for (const auto& desktop : desktops) {
    if (keys.only_show_in && listed(*keys.only_show_in, desktop)) return true;
    if (keys.not_show_in && listed(*keys.not_show_in, desktop)) return false;
  }
  // Neither list named a desktop of this session: with an OnlyShowIn the entry is meant for
  // others, without one it is for all that NotShowIn leaves.
  return !keys.only_show_in;
}

std::string entry_text(const std::filesystem::path& executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Tervo\n";
  text += "Comment=Context-aware clipboard\n";
  text += "Exec=" + quote_exec(executable.string()) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// A relative XDG_CONFIG_HOME is ignored like an unset one. With no home either there is no folder,
// which the setter answers with NoBundle.
std::optional<std::filesystem::path> autostart_dir(const std::optional<std::filesystem::path>& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
  if (home) return *home / ".config" / "autostart";
  return std::nullopt;
}

namespace {

// The text written for an entry that starts `executable`: an entry the user
// kept on keeps the desktops it is limited to.
std::string entry_text_keeping(const std::filesystem::path& executable, const std::optional<std::string>& present) {
  std::string text = entry_text(executable);
  if (!present) return text;
  // Only the two desktop lists are carried over; other lines the user added are not. They are
  // appended in a fixed order, so an entry written here yields the same text when read back and
  // needs no new write.
  const SwitchKeys keys = switch_keys(*present);
  if (keys.only_show_in) text += "OnlyShowIn=" + *keys.only_show_in + "\n";
  if (keys.not_show_in) text += "NotShowIn=" + *keys.not_show_in + "\n";
  return text;
}

std::optional<std::string> read_entry(const std::filesystem::path& entry) {
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LoginItemSetter xdg_setter(std::optional<std::filesystem::path> dir, std::optional<std::filesystem::path> executable,
                           std::vector<std::string> desktops) {
  return [dir, executable, desktops = std::move(desktops)](bool desired, Mode mode) -> LoginItemOutcome {
    if (!dir || !executable || executable->empty()) return NoBundle{};
    const std::filesystem::path entry = *dir / std::string(kEntryName);
    // An entry the desktop skips (switched off, or not for this desktop)
    // counts as none: the user's "off", left as the user wrote it.
    auto status = [&](const std::optional<std::string>& text) -> std::string {
      return text && entry_switched_on(*text, desktops) ? "enabled" : "not-registered";
    };
    const std::optional<std::string> present = read_entry(entry);
    const std::string before = status(present);
    if (desired) {
      // The setting says on but the entry is off: at start-up this is the user's removal and the
      // file is not touched. In Change mode the same state goes on to the write below.
      if (mode == Mode::Startup && before == "not-registered") return UserRemoved{before};
      // An entry that was off lends nothing to the new text. Keeping its OnlyShowIn=KDE in a GNOME
      // session, for example, would leave it off after the write.
      const std::string text = entry_text_keeping(*executable, before == "enabled" ? present : std::nullopt);
      // Equal text saves the write. An entry that is on but starts another path, as after the
      // program moved, differs and is rewritten, at start-up too.
      if (present != text) {
        std::error_code error;
        std::filesystem::create_directories(*dir, error);
        if (error) return Failed{"cannot make the autostart folder: " + error.message()};
        if (auto written = platform::write_private(entry, text); !written) {
          return Failed{"cannot write the autostart entry: " + written.error().message};
        }
      }
    } else {
      if (mode == Mode::Startup && before == "enabled") return UserAdded{before};
      if (before == "enabled") {
        std::error_code error;
        std::filesystem::remove(entry, error);
        if (error) return Failed{"cannot remove the autostart entry: " + error.message()};
      }
    }
    // The outcome reports what the file says now, not what was attempted, so a write or removal
    // that did not take effect becomes Unconfirmed.
    const std::string after = status(read_entry(entry));
    if (desired) {
      if (after == "enabled") return Applied{before, "enabled"};
      return Unconfirmed{before, after};
    }
    if (after == "enabled") return Unconfirmed{before, after};
    return Applied{before, after};
  };
}

// Only UserRemoved and UserAdded yield a correction. The other outcomes, failures included, answer
// nullopt and leave the setting as it is.
std::optional<bool> apply(const LoginItemSetter& setter, bool desired, Mode mode) {
  const LoginItemOutcome outcome = setter(desired, mode);
  if (const auto* a = std::get_if<Applied>(&outcome)) {
    LOG_INFO(kStartupLog, "startup.applied enabled={} before={} status={}", bool_text(desired), a->before, a->after);
  } else if (std::holds_alternative<NoBundle>(outcome)) {
    LOG_INFO(kStartupLog, "startup.unsupported-unbundled enabled={}", bool_text(desired));
  } else if (const auto* u = std::get_if<Unconfirmed>(&outcome)) {
    LOG_WARN(kStartupLog, "startup.unconfirmed enabled={} before={} status={}", bool_text(desired), u->before,
             u->after);
  } else if (const auto* r = std::get_if<UserRemoved>(&outcome)) {
    LOG_INFO(kStartupLog, "startup.user-removed status={}", r->status);
    return false;
  } else if (const auto* d = std::get_if<UserAdded>(&outcome)) {
    LOG_INFO(kStartupLog, "startup.user-added status={}", d->status);
    return true;
  } else if (const auto* f = std::get_if<Failed>(&outcome)) {
    LOG_ERROR(kStartupLog, "startup.apply-failed enabled={}: {}", bool_text(desired), f->error);
  }
  return std::nullopt;
}

void wire(settings::SettingsStore& store, LoginItemSetter setter) {
  // A value that is not a boolean counts as off; if the entry is on, the reconcile then stores
  // true.
  const json::Value value = store.get(kSettingKey);
  const bool desired = value.is_bool() && value.as_bool();
  if (auto correction = apply(setter, desired, Mode::Startup)) {
    if (auto set = store.set(kSettingKey, json::Value(*correction)); !set) {
      LOG_ERROR(kStartupLog, "startup.reconcile write failed: {}", set.error().message());
    }
  }
  // Subscribed last, so the correction above is stored before this listener exists. The result is
  // dropped because the xdg setter answers UserRemoved and UserAdded in Startup mode only.
  store.subscribe([setter = std::move(setter)](std::string_view key, const json::Value& v) {
    if (key != kSettingKey) return;
    (void)apply(setter, v.is_bool() && v.as_bool(), Mode::Change);
  });
}

}  // namespace tervo::startup
