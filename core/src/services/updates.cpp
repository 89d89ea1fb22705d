/*
 * Moves one update state through check, download and installation, announcing each change as an
 * event and passing changes of kind to the tray. The spawn methods test the state and hand the
 * slow work to the async runtime, whose workers call the updater and record the outcome. A check
 * leaves the release in `pending_`, a download leaves its file in `archive_`, and an installation
 * needs both. Disabling checks raises `epoch_`, and a worker that then finds another number than
 * the one it started with drops its result. The three mutexes are taken one at a time, never
 * nested.
 */
#include "core/src/services/updates.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"

namespace tervo::updates {
namespace {

constexpr const char* kUpdatesLog = "tervo_lib::updates";
using Kind = UpdateStateDto::Kind;

// A value of another type, such as the text "true", counts as false.
bool holds_true(const json::Value& value) { return value.is_bool() && value.as_bool(); }

// Both settings must be true; an app without a settings store counts as not automatic.
bool automatic_path_of(const shell::App& app) {
  auto settings = app.try_state<settings::SettingsStore>();
  if (!settings) return false;
  return holds_true(settings->get("updates.checkEnabled")) && holds_true(settings->get("updates.autoInstall"));
}

// The test comes before the multiplication, which could otherwise wrap. The largest value
// multiplied is 184467440737095516, giving 18446744073709551600, just below the 64-bit maximum;
// one more returns the maximum.
std::uint64_t saturating_mul100(std::uint64_t value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax / 100 ? kMax : value * 100;
}

}  // namespace

namespace {

// Each reason's JSON name and enumerator name, in enumerator order.
constexpr std::pair<std::string_view, std::string_view> kReasonNames[] = {
    {"offline", "Offline"},     {"timed-out", "TimedOut"}, {"server", "Server"},
    {"signature", "Signature"}, {"unknown", "Unknown"},
};

}  // namespace

// The enumerator's number is the row index, so a new reason needs a row at the same position in
// the table.
std::string_view reason_json(UpdateReason reason) { return kReasonNames[static_cast<int>(reason)].first; }

std::string_view reason_name(UpdateReason reason) { return kReasonNames[static_cast<int>(reason)].second; }

json::Value UpdateStateDto::to_json() const {
  using K = Kind;
  json::Object out;
  auto kind_text = [&] {
    switch (kind) {
      case K::Idle:
        return "idle";
      case K::Checking:
        return "checking";
      case K::UpToDate:
        return "up-to-date";
      case K::Available:
        return "available";
      case K::Downloading:
        return "downloading";
      case K::ReadyToInstall:
        return "ready-to-install";
      case K::Error:
        return "error";
    }
    // Reached only when `kind` holds none of the enumerators; the switch has no default, so
    // compilers can warn when a new kind is left out.
    return "idle";
  };
  out.set("kind", json::Value(kind_text()));
  const json::Value at(static_cast<long long>(checked_at));
  switch (kind) {
    case K::Idle:
    case K::Checking:
      break;
    case K::UpToDate:
      out.set("checkedAt", at);
      break;
    case K::Available:
      out.set("version", json::Value(version));
      out.set("checkedAt", at);
      break;
    case K::Downloading:
      out.set("version", json::Value(version));
      out.set("progressPercent", json::Value(static_cast<int>(progress_percent)));
      break;
    case K::ReadyToInstall:
      out.set("version", json::Value(version));
      break;
    case K::Error:
      out.set("phase", json::Value(phase));
      out.set("reason", json::Value(reason));
      out.set("checkedAt", at);
      break;
  }
  return json::Value(std::move(out));
}

// Reduces the updater's detailed kinds to the few reasons that are shown. `connect` is tested
// before `timeout`, so a connection attempt that ran out of time, with both flags set, counts as
// offline.
UpdateReason classify(const updater::UpdaterError& error) {
  using E = updater::UpdaterError::Kind;
  switch (error.kind) {
    case E::Http:
      if (error.connect) return UpdateReason::Offline;
      if (error.timeout) return UpdateReason::TimedOut;
      return UpdateReason::Unknown;
    case E::Version:
    case E::ManifestJson:
    case E::NoValidManifest:
    case E::UrlParse:
    case E::TargetNotFound:
    case E::DownloadStatus:
      return UpdateReason::Server;
    case E::Signature:
    case E::SignatureBase64:
    case E::SignatureUtf8:
      return UpdateReason::Signature;
    case E::NoEndpoint:
    case E::InsecureEndpoint:
    case E::Io:
    case E::Archive:
    case E::TempDir:
    case E::Install:
    case E::Other:
      return UpdateReason::Unknown;
  }
  return UpdateReason::Unknown;
}

bool update_pending(const UpdateStateDto& state) {
  return state.kind == Kind::Available || state.kind == Kind::Downloading || state.kind == Kind::ReadyToInstall;
}

// On the automatic path the download starts by itself, so nothing is offered until the archive is
// ready. Installing is offered either way, since it otherwise waits for the program to quit.
UpdateOffer update_offer(const UpdateStateDto& state, bool automatic) {
  switch (state.kind) {
    case Kind::ReadyToInstall:
      return UpdateOffer::Install;
    case Kind::Downloading:
      return automatic ? UpdateOffer::None : UpdateOffer::Downloading;
    case Kind::Available:
      return automatic ? UpdateOffer::None : UpdateOffer::Download;
    default:
      return UpdateOffer::None;
  }
}

// The automatic setting is read here, when the step runs, and not when it was posted. An app
// without a tray is left alone.
void show_on_tray(shell::App& app, const UpdateStateDto& state) {
  auto tray = app.try_state<UpdateTray>();
  if (!tray) return;
  tray->set_update_pending(update_pending(state));
  tray->set_update_offer(update_offer(state, automatic_path_of(app)));
}

// The service must be owned by a shared pointer: starting a worker calls shared_from_this, which
// throws on an object that has no such owner.
std::shared_ptr<UpdatesService> UpdatesService::create(UpdatesDeps deps) {
  return std::shared_ptr<UpdatesService>(new UpdatesService(std::move(deps)));
}

// A missing clock or a negative time gives 0.
std::int64_t UpdatesService::now() const { return deps_.clock ? std::max<std::int64_t>(0, deps_.clock()) : 0; }

// The app is held weakly; once it is gone this is false, so no automatic download or installation
// begins.
bool UpdatesService::automatic_path() const {
  auto app = deps_.app.lock();
  return app && automatic_path_of(*app);
}

UpdateStateDto UpdatesService::get_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

bool UpdatesService::has_pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.has_value();
}

bool UpdatesService::has_archive() const {
  std::lock_guard lock(archive_mutex_);
  return archive_.has_value();
}

void UpdatesService::emit(const UpdateStateDto& state) {
  if (auto app = deps_.app.lock()) app->emit("updates:state-changed", state.to_json());
}

// Each step carries the state it was taken with and its place in the order
// of state changes (taken under the state lock): steps posted by different
// threads can reach the main thread out of order, and a step older than one
// already shown is dropped, so the tray always ends on the last state.
void UpdatesService::poke_tray(const UpdateStateDto& state, std::uint64_t order) {
  auto app = deps_.app.lock();
  if (!app) return;
  (void)app->run_on_main_thread(
      [weak_app = std::weak_ptr<shell::App>(app->handle()), weak_self = weak_from_this(), state, order] {
        auto strong = weak_app.lock();
        auto self = weak_self.lock();
        // This runs on the main thread, so `tray_shown_` is used without a lock. If step 5 was
        // shown first, a late step 4 is dropped. The weak pointers keep a waiting step from
        // prolonging the life of the app or the service.
        if (!strong || !self || order <= self->tray_shown_) return;
        self->tray_shown_ = order;
        show_on_tray(*strong, state);
      });
}

// Setting an equal state does nothing. The event goes out after the lock is released, so a
// listener that calls get_state does not deadlock. Progress from 36 to 37 percent sends an event
// but no tray step, because the tray's content depends on the kind and not on the percentage.
void UpdatesService::set_state(UpdateStateDto state) {
  bool kind_changed = false;
  std::uint64_t order = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == state) return;
    kind_changed = state_.kind != state.kind;
    state_ = state;
    order = ++tray_order_;
  }
  emit(state);
  if (kind_changed) poke_tray(state, order);
}

void UpdatesService::spawn_check() {
  if (!deps_.unavailable.empty()) {
    LOG_DEBUG(kUpdatesLog, "updates.check.unavailable");
    return;
  }
  std::uint64_t order = 0;
  {
    std::lock_guard lock(state_mutex_);
    // The test and the move to "checking" share one lock, so two callers cannot both start a
    // check. A release already found is kept; only idle, up-to-date and error states let a new
    // check begin.
    if (state_.kind == Kind::Checking || update_pending(state_)) {
      LOG_DEBUG(kUpdatesLog, "updates.check.skipped-pending");
      return;
    }
    state_ = UpdateStateDto::checking();
    order = ++tray_order_;
  }
  emit(UpdateStateDto::checking());
  poke_tray(UpdateStateDto::checking(), order);
  // Read before the task is posted, so that disabling checks while the task still waits is noticed
  // by the worker.
  const std::uint64_t epoch = epoch_.load();
  auto self = shared_from_this();
  if (!async_runtime().spawn([self, epoch] { self->check_worker(epoch); })) {
    LOG_WARN(kUpdatesLog, "updates.check.failed reason={}: {}", reason_name(UpdateReason::Unknown),
             "the check could not be started");
    // Without this the state would stay at "checking" and every later check would be skipped.
    set_state(UpdateStateDto::error("check", UpdateReason::Unknown, now()));
  }
}

void UpdatesService::check_worker(std::uint64_t epoch) {
  std::expected<std::optional<updater::UpdateHandle>, updater::UpdaterError> outcome;
  std::shared_ptr<updater::SelfUpdater> updater;
  auto obtained = deps_.updater ? deps_.updater()
                                : std::unexpected(updater::UpdaterError{updater::UpdaterError::Kind::NoEndpoint, false,
                                                                        false, "no update endpoint configured"});
  if (obtained) {
    updater = *obtained;
    outcome = updater->check();
  } else {
    outcome = std::unexpected(obtained.error());
  }
  // The request may have taken long. If checks were disabled meanwhile, the state was already
  // reset to idle and must not be overwritten.
  if (epoch_.load() != epoch) {
    LOG_DEBUG(kUpdatesLog, "updates.check.dropped-stale");
    return;
  }
  if (!outcome) {
    const UpdateReason reason = classify(outcome.error());
    LOG_WARN(kUpdatesLog, "updates.check.failed reason={}: {}", reason_name(reason), outcome.error().text);
    set_state(UpdateStateDto::error("check", reason, now()));
    return;
  }
  if (!outcome->has_value()) {
    LOG_INFO(kUpdatesLog, "updates.check.up-to-date");
    set_state(UpdateStateDto::up_to_date(now()));
    return;
  }
  updater::UpdateHandle handle = std::move(**outcome);
  // Copied first, because the handle is moved into `pending_` below while the version is still
  // needed for the state.
  const std::string version = handle.version;
  LOG_INFO(kUpdatesLog, "updates.check.available version={}", log::quote_value(version));
  {
    std::lock_guard lock(pending_mutex_);
    // Stored before the state becomes "available", since a download started from that state
    // returns early when `pending_` is empty. The updater is kept beside the handle, so the same
    // one later downloads and installs.
    pending_ = Pending{std::move(handle), std::move(updater)};
  }
  set_state(UpdateStateDto::available(version, now()));
  if (automatic_path()) spawn_download_with_epoch(epoch);
}

void UpdatesService::spawn_download_with_epoch(std::uint64_t epoch) {
  if (epoch_.load() != epoch) return;
  std::optional<Pending> pending;
  {
    std::lock_guard lock(pending_mutex_);
    if (!pending_) return;
    // Copied and not moved out, because the installation reads `pending_` again.
    pending = pending_;
  }
  // One download at a time: the state test and the move to "downloading"
  // happen under one holding of the lock.
  std::string version;
  std::uint64_t order = 0;
  {
    std::lock_guard lock(state_mutex_);
    // The end of a check and a change of settings can both arrive here; the second caller finds
    // "downloading" and returns.
    if (state_.kind != Kind::Available) return;
    version = state_.version;
    state_ = UpdateStateDto::downloading(version, 0);
    order = ++tray_order_;
  }
  emit(UpdateStateDto::downloading(version, 0));
  poke_tray(UpdateStateDto::downloading(version, 0), order);
  auto self = shared_from_this();
  if (!async_runtime().spawn([self, version, pending = std::move(*pending), epoch]() mutable {
        self->download_worker(std::move(version), std::move(pending), epoch);
      })) {
    LOG_WARN(kUpdatesLog, "updates.download.failed reason={}: {}", reason_name(UpdateReason::Unknown),
             "the download could not be started");
    set_state(UpdateStateDto::error("download", UpdateReason::Unknown, now()));
  }
}

// Runs the download on a worker. The progress callback refers to this method's local variables, so
// it must not be called after download returns.
void UpdatesService::download_worker(std::string version, Pending pending, std::uint64_t epoch) {
  std::uint64_t received = 0;
  std::uint8_t last_percent = 0;
  auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received = length > std::numeric_limits<std::uint64_t>::max() - received ? std::numeric_limits<std::uint64_t>::max()
                                                                             : received + length;
    // Without a usable total there is no percentage, and a zero total would divide by zero; the
    // bytes are still counted.
    if (!total || *total == 0) return;
    // Rounds down: 1500 of 4000 bytes gives 150000 / 4000 = 37. The cap at 100 covers more bytes
    // than announced: 4100 of 4000 would give 102.
    const auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, saturating_mul100(received) / *total));
    // Sends one event per changed whole percent and not one per piece. `last_percent` starts at 0,
    // matching the state already announced when the download was started.
    if (percent != last_percent && epoch_.load() == epoch) {
      last_percent = percent;
      set_state(UpdateStateDto::downloading(version, percent));
    }
  };
  auto outcome = pending.updater->download(pending.handle, on_chunk);
  // Returning here also drops the downloaded archive, whose temporary file goes with its last
  // handle.
  if (epoch_.load() != epoch) return;
  if (!outcome) {
    const UpdateReason reason = classify(outcome.error());
    if (reason == UpdateReason::Signature) {
      LOG_ERROR(kUpdatesLog, "updates.download.failed reason={}: {}", reason_name(reason), outcome.error().text);
    } else {
      LOG_WARN(kUpdatesLog, "updates.download.failed reason={}: {}", reason_name(reason), outcome.error().text);
    }
    set_state(UpdateStateDto::error("download", reason, now()));
    return;
  }
  {
    std::lock_guard lock(archive_mutex_);
    // Stored before the state says "ready-to-install", because that state is what allows an
    // installation to take the archive.
    archive_ = std::move(*outcome);
  }
  set_state(UpdateStateDto::ready_to_install(version));
}

std::optional<std::pair<UpdatesService::Pending, updater::ArchiveFile>> UpdatesService::take_install_inputs() {
  std::optional<updater::ArchiveFile> archive;
  {
    std::lock_guard lock(archive_mutex_);
    // Taking the archive empties the member under the lock, so of two installation attempts only
    // one gets it. A plain move would leave the optional engaged with a moved-from value, which
    // the test below would accept.
    archive = std::exchange(archive_, std::nullopt);
  }
  if (!archive) return std::nullopt;
  std::optional<Pending> pending;
  {
    std::lock_guard lock(pending_mutex_);
    pending = pending_;
  }
  if (!pending) return std::nullopt;
  return std::pair(std::move(*pending), std::move(*archive));
}

// The state stays "ready-to-install" while the installation runs; a second call passes the state
// test but finds no archive and returns.
void UpdatesService::spawn_install_and_restart() {
  if (get_state().kind != Kind::ReadyToInstall) return;
  auto inputs = take_install_inputs();
  if (!inputs) return;
  auto self = shared_from_this();
  (void)async_runtime().spawn_blocking([self, pending = std::move(inputs->first), archive = std::move(inputs->second)] {
    // The zero deadline means no time limit, unlike the installation on quitting.
    auto installed = pending.updater->install(pending.handle, archive, {});
    if (installed) {
      if (self->deps_.restart) self->deps_.restart();
      return;
    }
    const UpdateReason reason = classify(installed.error());
    LOG_ERROR(kUpdatesLog, "updates.install.failed reason={}: {}", reason_name(reason), installed.error().text);
    // The archive has been used up, so the next attempt has to begin with a new check, which the
    // error state permits.
    self->set_state(UpdateStateDto::error("install", reason, self->now()));
  });
}

void UpdatesService::on_auto_path_inputs_changed() {
  UpdateStateDto state;
  std::uint64_t order = 0;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
    // The tray's offer depends on the settings too, so it is refreshed although the state is the
    // same. A new number is needed: a step carrying the number already shown would be dropped.
    order = ++tray_order_;
  }
  poke_tray(state, order);
  // `state` is a copy that may be out of date by now; the download method tests the current state
  // again under the lock.
  if (automatic_path() && state.kind == Kind::Available) spawn_download_with_epoch(epoch_.load());
}

void UpdatesService::on_checks_disabled() {
  // Raised before the fields are cleared, so a worker comparing it from here on stores nothing. A
  // running download is not interrupted; its outcome is discarded when it ends.
  epoch_.fetch_add(1);
  {
    std::lock_guard lock(pending_mutex_);
    pending_.reset();
  }
  {
    std::lock_guard lock(archive_mutex_);
    archive_.reset();
  }
  set_state(UpdateStateDto::idle());
}

// Installs on the calling thread, with a deadline so that quitting is not held up without limit. A
// failure is only logged, and no restart follows a success.
void UpdatesService::install_on_quit() {
  if (!automatic_path() || get_state().kind != Kind::ReadyToInstall) return;
  auto inputs = take_install_inputs();
  if (!inputs) return;
  auto& [pending, archive] = *inputs;
  const auto deadline = std::chrono::steady_clock::now() + kInstallOnQuitLimit;
  if (auto installed = pending.updater->install(pending.handle, archive, deadline); installed) {
    LOG_INFO(kUpdatesLog, "updates.installed-on-quit");
  } else {
    LOG_ERROR(kUpdatesLog, "updates.install-on-quit.failed reason={}: {}", reason_name(classify(installed.error())),
              installed.error().text);
  }
}

}  // namespace tervo::updates
