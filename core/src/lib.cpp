#include "core/src/lib.h"

#include <cstdio>

#include "core/src/app_dirs.h"
#include "core/src/logging/logging.h"

namespace tervo {

int run(int, char**) {
  // Kept for the settings stage, which applies `debug.verboseLogs` through
  // log_handle->apply(verbose) when logging came up.
  const auto log_handle = logging::init(app_dirs::log_dir);
  LOG_INFO("tervo_lib", "app.start version={}", "1.10.0");
  std::printf("tervo 1.10.0: nothing to run yet\n");
  return 0;
}

}  // namespace tervo
