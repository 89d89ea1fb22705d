/*
 * Shows the save panel with a starting folder kept in the app's managed state. A call copies the
 * last folder under the mutex, shows the panel without holding it, and stores the chosen file's
 * parent for the next call.
 */
#include "core/src/files/save_panel.h"

#include <mutex>

namespace tervo::dialogs {

namespace {

// The folder of the file the last save panel of this run chose.
struct LastSaveFolder {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

}  // namespace

std::optional<std::filesystem::path> save_file(shell::App& app, const SaveRequest& request) {
  app.manage(std::make_shared<LastSaveFolder>());
  auto last = app.try_state<LastSaveFolder>();
  shell::SaveFileRequest panel;
  panel.title = request.title;
  panel.default_name = request.default_name;
  if (!request.extensions.empty()) panel.filter = shell::FileFilter{request.filter_name, request.extensions};
  {
    std::lock_guard lock(last->mutex);
    panel.start_dir = last->folder;
  }
  std::error_code ec;
  // A remembered folder that has since been deleted or whose drive is gone falls back to the home
  // folder; a check that fails counts as no folder.
  if (panel.start_dir && !std::filesystem::is_directory(*panel.start_dir, ec)) panel.start_dir.reset();
  if (!panel.start_dir) {
    if (auto home = app.home_dir()) panel.start_dir = *home;
  }
  auto chosen = app.dialogs().save_file(panel);
  if (chosen && chosen->has_parent_path()) {
    std::lock_guard lock(last->mutex);
    last->folder = chosen->parent_path();
  }
  return chosen;
}

}  // namespace tervo::dialogs
