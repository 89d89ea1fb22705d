// The native dialogs the core asks for: the save panel, and the alerts that
// end a start (shown on the main thread only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/fatal_storage.h"
#include "shell/include/app.h"

namespace tervo::dialogs {

// What a save panel asks: its title, the name it proposes and the file type
// (no extensions: no filter).
struct SaveRequest {
  std::string title;
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};

// The save panel, titled, opening in the folder the last chosen file of this
// run went into, else the home folder. Blocks the calling thread (never the
// main thread) until the user answers: the chosen path, or none when
// cancelled.
std::optional<std::filesystem::path> save_file(shell::App& app, const SaveRequest& request);

// On the main thread: a modal alert with the title, the text and the one
// button "Quit", returning when it is dismissed. On any other thread it logs
// "dialogs: fatal alert not shown, off the main thread" and returns.
void fatal_alert(shell::App& app, std::string_view title, std::string_view text);

// The storage start-up's alert through fatal_alert.
class ShellFatalAlert final : public FatalAlert {
 public:
  explicit ShellFatalAlert(shell::App& app) : app_(app) {}
  void show(std::string_view title, std::string_view text) override { fatal_alert(app_, title, text); }

 private:
  shell::App& app_;
};

}  // namespace tervo::dialogs
