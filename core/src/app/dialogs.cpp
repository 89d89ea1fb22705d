/*
 * Shows a fatal error as an alert with a single Quit button, on the main thread only.
 */
#include "core/src/app/dialogs.h"

#include "base/log.h"

namespace tervo::dialogs {

void fatal_alert(shell::App& app, std::string_view title, std::string_view text) {
  // Returns nothing either way, so a caller cannot tell a skipped alert from a shown one.
  if (!app.is_main_thread()) {
    LOG_ERROR("tervo_lib::dialogs", "dialogs: fatal alert not shown, off the main thread");
    return;
  }
  app.dialogs().alert(shell::AlertRequest{std::string(title), std::string(text), "Quit"});
}

}  // namespace tervo::dialogs
