// The save panel as the program asks for it: titled with what it saves, and
// opening in the folder the last file of this run was saved to, else in the
// home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tervo::dialogs
