#include "core/src/lib.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/src/app_dirs.h"
#include "core/src/logging/logging.h"
#include "core/src/search_fold.h"
#include "core/src/settings.h"
#include "core/src/storage_setup.h"
#include "core/src/subscriptions.h"

namespace tervo {
namespace {

constexpr const char* kAppVersion = TERVO_APP_VERSION;

// A start that cannot go on ends like an internal failure.
int setup_failed(const std::string& message) {
  LOG_ERROR("tervo_lib", "Failed to setup app: {}", log::quote_value(message));
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  return 101;
}

}  // namespace

int run(int, char**) {
  // Kept for the settings stage, which applies `debug.verboseLogs` through
  // log_handle->apply(verbose) when logging came up.
  const auto log_handle = logging::init(app_dirs::log_dir);
  LOG_INFO("tervo_lib", "app.start version={}", kAppVersion);

  auto data_dir = app_dirs::data_dir();
  if (!data_dir) return setup_failed(data_dir.error());
  ConsoleFatalAlert alert;
  auto db = setup_storage({*data_dir, kAppVersion, search_fold::register_functions,
                           FatalOutlet{&alert, [](int code) { std::exit(code); }}});
  if (!db) return db.error().fatal ? 1 : setup_failed(db.error().message);

  // Settings stage.
  const auto settings_store = settings::SettingsStore::create(db->write);
  if (log_handle) subscriptions::wire_log_level(*settings_store, *log_handle);

  std::printf("tervo %s: history database ready in %s; nothing else runs yet\n", kAppVersion, data_dir->c_str());
  return 0;
}

}  // namespace tervo
