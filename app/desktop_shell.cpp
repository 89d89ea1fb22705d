#include <cstdio>
#include <cstdlib>

#include "app/desktop.h"
#include "core/src/app/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace tervo::desktop {

void prepare_environment() { shell::gtk::prepare_process_environment(); }

// The GTK shell over the generated application configuration, which is
// built on a thread with a deep stack; when it cannot be built the process
// ends with status 101.
std::expected<std::unique_ptr<shell::Builder>, std::string> make_shell(std::shared_ptr<platform::HotKeys> hotkeys) {
  auto context = app_context::build_on_deep_stack();
  if (!context) {
    std::fprintf(stderr, "tervo: creating the generated application configuration failed: %s\n",
                 context.error().c_str());
    std::exit(101);
  }
  shell::gtk::Options options;
  options.context = std::move(*context);
  options.hotkeys = std::move(hotkeys);
  return shell::gtk::make_builder(std::move(options));
}

}  // namespace tervo::desktop
