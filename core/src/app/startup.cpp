#include "core/src/app/startup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "core/src/files/perms.h"

namespace tervo::startup {

namespace {

constexpr const char* kStartupLog = "tervo_lib::startup";

const char* bool_text(bool b) { return b ? "true" : "false"; }

// One argument of the Exec key: in double quotes with `"`, `` ` ``, `$` and
// `\` escaped, `%` doubled; then the backslashes of a string value doubled.
std::string quote_exec(const std::string& path) {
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

}  // namespace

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

std::optional<std::filesystem::path> autostart_dir(const std::optional<std::filesystem::path>& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
  if (home) return *home / ".config" / "autostart";
  return std::nullopt;
}

LoginItemSetter xdg_setter(std::optional<std::filesystem::path> dir, std::optional<std::filesystem::path> executable) {
  return [dir, executable](bool desired, Mode mode) -> LoginItemOutcome {
    if (!dir || !executable || executable->empty()) return NoBundle{};
    const std::filesystem::path entry = *dir / std::string(kEntryName);
    // An entry the desktop would skip (Hidden=true) counts as none.
    auto status = [&]() -> std::string {
      std::ifstream in(entry);
      if (!in) return "not-registered";
      std::ostringstream text;
      text << in.rdbuf();
      const std::string body = text.str();
      if (body.find("\nHidden=true") != std::string::npos) return "not-registered";
      return "enabled";
    };
    const std::string before = status();
    if (desired) {
      if (mode == Mode::Startup && before == "not-registered") return UserRemoved{before};
      std::error_code error;
      std::filesystem::create_directories(*dir, error);
      if (error) return Failed{"cannot make the autostart folder: " + error.message()};
      if (auto written = perms::write_private(entry, entry_text(*executable)); !written) {
        return Failed{"cannot write the autostart entry: " + written.error().message};
      }
    } else {
      if (mode == Mode::Startup && before == "enabled") return UserAdded{before};
      if (before == "enabled") {
        std::error_code error;
        std::filesystem::remove(entry, error);
        if (error) return Failed{"cannot remove the autostart entry: " + error.message()};
      }
    }
    const std::string after = status();
    if (desired) {
      if (after == "enabled") return Applied{before, "enabled"};
      return Unconfirmed{before, after};
    }
    if (after == "enabled") return Unconfirmed{before, after};
    return Applied{before, after};
  };
}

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
  const json::Value value = store.get(kSettingKey);
  const bool desired = value.is_bool() && value.as_bool();
  if (auto correction = apply(setter, desired, Mode::Startup)) {
    if (auto set = store.set(kSettingKey, json::Value(*correction)); !set) {
      LOG_ERROR(kStartupLog, "startup.reconcile write failed: {}", set.error().message());
    }
  }
  store.subscribe([setter = std::move(setter)](std::string_view key, const json::Value& v) {
    if (key != kSettingKey) return;
    (void)apply(setter, v.is_bool() && v.as_bool(), Mode::Change);
  });
}

}  // namespace tervo::startup
