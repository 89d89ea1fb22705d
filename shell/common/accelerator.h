// Accelerator texts ("CmdOrCtrl+Shift+,") read into modifiers and a key.
// On Linux the command modifiers (CommandOrControl, CmdOrCtrl, Command, Cmd,
// Super, Meta) are Super; Control and Ctrl are Control; Alt and Option are
// Alt. Key names are the X keysym names ("comma", "F5", "Page_Up", "a").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tervo::shell::common {

struct Accelerator {
  bool super = false;
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // keysym name
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Case-insensitive; "+" separates the parts and the last part is the key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// GTK's accelerator text: "<Super><Shift>comma".
std::string gtk_accelerator(const Accelerator& accelerator);

}  // namespace tervo::shell::common
