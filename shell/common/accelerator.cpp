/*
 * Turns text such as "Ctrl+Shift+P" into modifier flags and a keysym name, and writes the result
 * in GTK's accelerator form. The parser splits at "+", reads each part but the last as a modifier,
 * and looks the last one up as a key. The first part that is not understood ends the parse with an
 * error that quotes it.
 */
#include "shell/common/accelerator.h"

#include <array>
#include <utility>
#include <vector>

namespace tervo::shell::common {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Key names (lower case) and their keysym names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kKeys{{
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"-", "minus"},
    {"=", "equal"},
    {"`", "grave"},
    {"plus", "plus"},
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"comma", "comma"},
    {"period", "period"},
    {"minus", "minus"},
    {"equal", "equal"},
    {"slash", "slash"},
    {"semicolon", "semicolon"},
    {"backquote", "grave"},
}};

// Tries single letters and digits first, then the table, then function keys. Errors quote the part
// as it was typed, not in lower case.
std::expected<std::string, std::string> key_name(std::string_view part) {
  const std::string key = lower(part);
  if (key.size() == 1) {
    const char c = key[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return key;
  }
  for (const auto& [name, sym] : kKeys) {
    if (key == name) return std::string(sym);
  }
  // A lone "f" was already taken as a letter above. "f12" gives n = 12 and "F12", while "f0" and
  // "f25" fall through to the error.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return std::unexpected("unknown key `" + std::string(part) + "`");
      n = n * 10 + (key[i] - '0');
    }
    if (n >= 1 && n <= 24) {
      std::string name = "F";  // appended, not "F" + ...: gcc 12 warns falsely on that form
      name += std::to_string(n);
      return name;
    }
  }
  return std::unexpected("unknown key `" + std::string(part) + "`");
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes text.size() so that "Ctrl+" gets one more round, finds an empty part and is
  // refused. Empty text fails the same way.
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    // A trailing "+" after a separator is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size() && !parts.empty()) {
      parts.push_back("plus");
      break;
    }
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view part = text.substr(start, plus - start);
    if (part.empty()) return std::unexpected("empty part in accelerator `" + std::string(text) + "`");
    parts.push_back(part);
    start = plus + 1;
    if (plus == text.size()) break;
  }
  if (parts.empty()) return std::unexpected(std::string("empty accelerator"));
  Accelerator out;
  // Stops before the last part, which is the key: "F5" alone has no modifiers. Naming a modifier
  // twice just sets its flag again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string mod = lower(parts[i]);
    if (mod == "commandorcontrol" || mod == "cmdorctrl" || mod == "command" || mod == "cmd" || mod == "super" ||
        mod == "meta") {
      out.super = true;
    } else if (mod == "control" || mod == "ctrl") {
      out.control = true;
    } else if (mod == "alt" || mod == "option") {
      out.alt = true;
    } else if (mod == "shift") {
      out.shift = true;
    } else {
      return std::unexpected("unknown modifier `" + std::string(parts[i]) + "`");
    }
  }
  auto key = key_name(parts.back());
  if (!key) return std::unexpected(key.error());
  out.key = std::move(*key);
  return out;
}

// The order is fixed, whatever order was typed: "Shift+Cmd+P" gives "<Super><Shift>p".
std::string gtk_accelerator(const Accelerator& a) {
  std::string out;
  if (a.super) out += "<Super>";
  if (a.control) out += "<Control>";
  if (a.alt) out += "<Alt>";
  if (a.shift) out += "<Shift>";
  return out + a.key;
}

}  // namespace tervo::shell::common
