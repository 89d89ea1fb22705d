#include "core/src/app/shutdown.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "core/src/database/db.h"
#include "core/src/database/search_index.h"
#include "core/src/files/tmp_sweep.h"
#include "core/src/history/auto_purge.h"
#include "core/src/history/backend.h"
#include "core/src/history/purge_on_quit.h"
#include "core/src/services/updates.h"
#include "core/src/settings/settings.h"
#include "core/src/settings/subscriptions.h"
#include "core/src/util/background.h"
#include "core/src/windows/window_bounds.h"

namespace tervo::shutdown {
namespace {

// How long the tail waits for the background passes to stop.
constexpr std::chrono::milliseconds kPassesDeadline{500};
// How long the closing checkpoint waits for a reader outside the program.
constexpr std::chrono::milliseconds kCheckpointBusy{200};

}  // namespace

std::string_view reason_text(ShutdownReason reason) {
  return reason == ShutdownReason::Requested ? "requested" : "terminate";
}

void on_run_event(shell::App& app, const shell::RunEvent& event, std::atomic<bool>& ran) {
  switch (event.kind) {
    case shell::RunEvent::Kind::Exit:
      run_once(app, ShutdownReason::Terminate, ran);
      break;
    case shell::RunEvent::Kind::ExitRequested:
      run_once(app, ShutdownReason::Requested, ran);
      install_on_quit(app);
      break;
    case shell::RunEvent::Kind::Ready:
      break;
  }
}

void run_once(shell::App& app, ShutdownReason reason, std::atomic<bool>& ran) {
  if (ran.exchange(true)) return;
  const auto start = std::chrono::steady_clock::now();

  // The passes over the history end first: the tail's own database work
  // then never waits behind them, and the process ends soon at any size.
  // All are asked at once, each stops after its current slice, and the
  // waits share one deadline.
  const auto passes = app.try_state<background::Passes>();
  if (passes) passes->request_stop();
  const auto deadline = start + kPassesDeadline;
  const auto left = [&deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  if (auto purge = app.try_state<auto_purge::AutoPurgeController>()) {
    if (!purge->cancel_and_wait(left())) LOG_WARN("tervo_lib::shutdown", "shutdown.auto-purge-still-running");
  }
  if (passes && !passes->stop(left())) {
    LOG_WARN("tervo_lib::shutdown", "shutdown.passes-still-running count={}", passes->running());
  }

  auto backend = app.try_state<backend::Backend>();
  auto settings = app.try_state<settings::SettingsStore>();
  if (backend && settings && subscriptions::holds_true(settings->get("privacy.purgeSensitiveOnQuit"))) {
    if (auto purged = backend->clear(purge_on_quit::secret_filter()); purged) {
      LOG_INFO("tervo_lib::purge_on_quit", "privacy.purged-on-quit");
    } else {
      LOG_ERROR("tervo_lib::purge_on_quit", "privacy.purge-on-quit.failed: {}", purged.error().message());
    }
  }

  // What the deletes left for the search index (a journal no pass applied,
  // or an index set aside that no pass rebuilt) is settled now, so that its
  // file keeps none of the texts deleted.
  if (auto db = app.try_state<db::Db>()) search_index::settle(*db->write->lock());

  if (auto data_dir = app.app_data_dir()) tmp_sweep::sweep(*data_dir);

  if (auto geometry = app.try_state<window_bounds::WindowGeometry>()) {
    if (geometry->history) geometry->history->write_pending();
    if (geometry->stack) geometry->stack->write_pending();
  }

  if (auto db = app.try_state<db::Db>()) db::checkpoint_at_exit(db->write, db->reader1, db->reader2, kCheckpointBusy);

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  LOG_INFO("tervo_lib::shutdown", "shutdown.tail reason={} elapsed_ms={}", reason_text(reason), ms);
}

void install_on_quit(shell::App& app) {
  if (auto service = app.try_state<updates::UpdatesService>()) service->install_on_quit();
}

}  // namespace tervo::shutdown
