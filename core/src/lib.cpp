/*
 * Brings the process up in stages and keeps it running until a stop signal: logging, storage,
 * search index and settings, then the shell, engine and capture when both backends are given.
 * Later stages use what earlier ones produced, so the order is fixed. A stage that fails ends the
 * run with 101 for a setup error, or 1 for fatal storage trouble or an absent desktop.
 */
#include "core/src/lib.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/src/app_dirs.h"
#include "core/src/backend.h"
#include "core/src/invoke.h"
#include "core/src/logging/logging.h"
#include "core/src/paths.h"
#include "core/src/search_fold.h"
#include "core/src/search_index.h"
#include "core/src/settings.h"
#include "core/src/storage_setup.h"
#include "core/src/subscriptions.h"
#include "core/src/watcher.h"
#include "engine/src/create.h"

namespace tervo {
namespace {

constexpr const char* kAppVersion = TERVO_APP_VERSION;

// A start that cannot go on ends like an internal failure.
int setup_failed(const std::string& message) {
  // The message goes to stderr as well because logging may not have come up.
  LOG_ERROR("tervo_lib", "Failed to setup app: {}", log::quote_value(message));
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  return 101;
}

// Blocks the stop signals in the calling thread (and every thread it starts
// later), so that `wait_for_stop` takes them.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int wait_for_stop(const sigset_t& set) {
  int signal = 0;
  // A signal that arrived during the start stays pending while blocked, so this call then returns
  // at once instead of losing it.
  sigwait(&set, &signal);
  return signal;
}

}  // namespace

int run(int, char**, RunBackends backends) {
  // This has to precede logging and anything else that may start a thread. A thread with the
  // signals unblocked could take SIGTERM by its default action, ending the process without the
  // orderly stop below.
  const sigset_t stop_signals = block_stop_signals();
  // Kept for the settings stage, which applies `debug.verboseLogs` through
  // log_handle->apply(verbose) when logging came up.
  const auto log_handle = logging::init(app_dirs::log_dir);
  LOG_INFO("tervo_lib", "app.start version={}", kAppVersion);

  auto data_dir = app_dirs::data_dir();
  if (!data_dir) return setup_failed(data_dir.error());
  ConsoleFatalAlert alert;
  // The outlet points at the local alert, so it must not be used after run returns.
  const FatalOutlet fatal{&alert, [](int code) { std::exit(code); }};
  auto db = setup_storage({*data_dir, kAppVersion, search_fold::register_functions, fatal});
  // An error marked fatal returns 1 with no further message here; others are logged and printed
  // and return 101.
  if (!db) return db.error().fatal ? 1 : setup_failed(db.error().message);
  if (auto indexed = search_index::ensure(*db->write->lock()); !indexed) {
    fatal_storage(fatal, *data_dir / paths::DB_FILE, "upgraded", indexed.error());
    return 1;
  }

  // Settings stage.
  const auto settings_store = settings::SettingsStore::create(db->write);
  if (log_handle) subscriptions::wire_log_level(*settings_store, *log_handle);

  // One missing backend is enough to stop here, and that counts as success: the database is ready.
  if (!backends.capture || !backends.shell) {
    std::printf("tervo %s: history database ready in %s; nothing else runs yet\n", kAppVersion, data_dir->c_str());
    return 0;
  }

  // Recording: the capture on the desktop's pasteboard until stopped.
  auto platform = backends.capture();
  if (!platform) {
    LOG_ERROR("tervo_lib", "no desktop to record from: {}", log::quote_value(platform.error()));
    std::fprintf(stderr, "tervo: cannot record copies: %s\n", platform.error().c_str());
    return 1;
  }
  auto builder = backends.shell(*data_dir);
  builder->invoke_handler(invoke::invoke_handler());
  auto app = builder->build(shell::AppConfig{.version = kAppVersion});
  if (!app) return setup_failed("the application shell did not start");
  const auto engine = std::make_shared<const engine::TervoEngine>(engine::create_tervo_engine());
  auto backend = backend::Backend::production(*db, *app, *data_dir, engine);
  // The spawn hook captures this variable by reference, so it must outlive each use of the hook.
  // The hook is set before the platform is moved into wire_capture.
  std::optional<watcher::StoppableWatcher> watch;
  platform->spawn = [&watch](watcher::CaptureHandler handler) { watch.emplace(std::move(handler)); };
  wire_capture(*app, db->write, backend, *data_dir, engine, std::move(*platform));
  if (auto starter = (*app)->try_state<CaptureStarter>())
    if (auto go_live = starter->take()) (*go_live)();
  LOG_INFO("tervo_lib", "recording copies into {}", log::quote_value(data_dir->string()));
  std::printf("tervo %s: recording copies into %s; stop with Ctrl+C\n", kAppVersion, data_dir->c_str());
  // Output to a pipe or file is buffered, so without the flush this line could stay unseen for the
  // whole wait.
  std::fflush(stdout);

  const int signal = wait_for_stop(stop_signals);
  LOG_INFO("tervo_lib", "app.stop signal={}", signal);
  // Destroys the watcher while the application, backend and database are still alive.
  watch.reset();
  return 0;
}

}  // namespace tervo
