// The alerts that end a start, shown on the main thread only.
#pragma once

#include <string_view>

#include "core/src/database/fatal_storage.h"
#include "shell/include/app.h"

namespace tervo::dialogs {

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
