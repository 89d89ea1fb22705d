// The update service: the program's front to the self-updater. It holds the
// update state the pages see, the release the last check found, the
// downloaded and verified archive and an epoch that switching update checks
// off advances; it starts checks, downloads and installations on background
// workers, turns every outcome into one state, announces each change as
// "updates:state-changed" and mirrors the state in the tray.
//
// The state, the pending release and the archive each have their own mutex;
// one is held at a time, and never while emitting, posting to the main
// thread or calling the self-updater. Every check and download remembers the
// epoch it started under and changes nothing once the epoch moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/src/services/updater.h"
#include "core/src/util/clock.h"
#include "shell/include/app.h"

namespace tervo::updates {

// How long the installation at exit may take: the session that ends the
// program (logout, shutdown) waits a few seconds before it kills it, and a
// kill meanwhile leaves the old version anyway.
inline constexpr std::chrono::seconds kInstallOnQuitLimit{5};

// Why a step failed.
enum class UpdateReason { Offline, TimedOut, Server, Signature, Unknown };

// "offline", "timed-out", "server", "signature", "unknown".
std::string_view reason_json(UpdateReason reason);
// The enumerator's own name, for log lines: "Offline", "TimedOut", ...
std::string_view reason_name(UpdateReason reason);

// Tagged by "kind": "idle"; "checking"; "up-to-date" {checkedAt};
// "available" {version, checkedAt}; "downloading" {version, progressPercent};
// "ready-to-install" {version}; "error" {phase, reason, checkedAt}.
struct UpdateStateDto {
  enum class Kind { Idle, Checking, UpToDate, Available, Downloading, ReadyToInstall, Error };
  Kind kind = Kind::Idle;
  std::string version;
  std::int64_t checked_at = 0;
  std::uint8_t progress_percent = 0;
  std::string phase;   // "check", "download", "install"
  std::string reason;  // "offline", "server", "signature", "timed-out", "unknown"
  json::Value to_json() const;
  friend bool operator==(const UpdateStateDto&, const UpdateStateDto&) = default;

  static UpdateStateDto idle() { return {}; }
  static UpdateStateDto checking() { return {Kind::Checking, {}, 0, 0, {}, {}}; }
  static UpdateStateDto up_to_date(std::int64_t at) { return {Kind::UpToDate, {}, at, 0, {}, {}}; }
  static UpdateStateDto available(std::string version, std::int64_t at) {
    return {Kind::Available, std::move(version), at, 0, {}, {}};
  }
  static UpdateStateDto downloading(std::string version, std::uint8_t percent) {
    return {Kind::Downloading, std::move(version), 0, percent, {}, {}};
  }
  static UpdateStateDto ready_to_install(std::string version) {
    return {Kind::ReadyToInstall, std::move(version), 0, 0, {}, {}};
  }
  static UpdateStateDto error(std::string phase, UpdateReason reason, std::int64_t at) {
    return {Kind::Error, {}, at, 0, std::move(phase), std::string(reason_json(reason))};
  }
};

// The failure class of a self-updater error: a failure to connect first,
// then a time-out, then the kind.
UpdateReason classify(const updater::UpdaterError& error);

// What the tray offers for the update state.
enum class UpdateOffer { None, Download, Downloading, Install };

// The tray's side of the update state, registered in the state registry as
// this type once the tray exists. Both run on the main thread.
class UpdateTray {
 public:
  virtual ~UpdateTray() = default;
  // The update frame shows while an update is pending, unless the warning
  // or the pause frame applies; the icon is redrawn only when the flag
  // changes and no animation runs.
  virtual void set_update_pending(bool pending) = 0;
  // The menu's update item: `update-download`, the disabled
  // `update-downloading`, `update-install`, or none. The menu is rebuilt only
  // when the offer changes.
  virtual void set_update_offer(UpdateOffer offer) = 0;
};

// Whether the state counts as an update pending: available, downloading or
// ready to install.
bool update_pending(const UpdateStateDto& state);
// The tray's offer for a state on the automatic path or not.
UpdateOffer update_offer(const UpdateStateDto& state, bool automatic);

struct UpdatesDeps {
  // Emits events, posts to the main thread and reaches the settings store
  // and the tray through the state registry.
  std::weak_ptr<shell::App> app;
  // Obtains the self-updater; none: every check fails as with no endpoint.
  updater::UpdaterSource updater;
  // Ends the process through the orderly exit and starts the installed
  // version.
  std::function<void()> restart;
  // The wall clock in milliseconds since the epoch.
  Clock clock = system_clock();
  // Why this copy does not update itself, in the words the pages show; empty
  // when it does. A copy that does not update starts no check.
  std::string unavailable;
};

class UpdatesService : public std::enable_shared_from_this<UpdatesService> {
 public:
  static std::shared_ptr<UpdatesService> create(UpdatesDeps deps);

  UpdateStateDto get_state() const;
  // Stores the state unless it equals the held one; emits it and, when the
  // kind changed, runs the tray step.
  void set_state(UpdateStateDto state);

  // From "idle", "up-to-date" or "error": "checking" and a check worker;
  // refused (debug line) in every other kind and in a copy that does not
  // update itself. Returns at once.
  void spawn_check();
  // From "available", in the epoch given and with a pending release:
  // "downloading" and a download worker. Returns at once.
  void spawn_download_with_epoch(std::uint64_t epoch);
  // From "ready-to-install": takes the archive out and installs it on the
  // blocking pool, then restarts. Returns at once.
  void spawn_install_and_restart();
  // Runs the tray step for the current state and, on the automatic path,
  // downloads an available release.
  void on_auto_path_inputs_changed();
  // Update checks were switched off: the epoch moves on, the pending release
  // and the archive are dropped, and the state is "idle".
  void on_checks_disabled();
  // The exit request's installation: on the automatic path with a ready
  // archive, installs it on the calling thread within kInstallOnQuitLimit
  // (past it the running version stays). The state stays as it is and
  // nothing restarts.
  void install_on_quit();

  std::uint64_t epoch() const { return epoch_.load(); }
  // Why this copy does not update itself; empty when it does.
  const std::string& unavailable() const { return deps_.unavailable; }
  bool has_pending() const;
  bool has_archive() const;

  // Whether `updates.checkEnabled` and `updates.autoInstall` both hold true
  // (an absent store or value counts as false).
  bool automatic_path() const;

 private:
  explicit UpdatesService(UpdatesDeps deps) : deps_(std::move(deps)) {}
  struct Pending {
    updater::UpdateHandle handle;
    std::shared_ptr<updater::SelfUpdater> updater;
  };
  void check_worker(std::uint64_t epoch);
  void download_worker(std::string version, Pending pending, std::uint64_t epoch);
  // Hands the tray a state on the main thread; `order` is taken under the
  // state lock when the state is set.
  void poke_tray(const UpdateStateDto& state, std::uint64_t order);
  // Takes the archive out and copies the pending release; none when either
  // is missing (a taken archive is then dropped).
  std::optional<std::pair<Pending, updater::ArchiveFile>> take_install_inputs();
  void emit(const UpdateStateDto& state);
  std::int64_t now() const;

  UpdatesDeps deps_;
  mutable std::mutex state_mutex_;
  UpdateStateDto state_;
  mutable std::mutex pending_mutex_;
  std::optional<Pending> pending_;
  mutable std::mutex archive_mutex_;
  std::optional<updater::ArchiveFile> archive_;
  std::atomic<std::uint64_t> epoch_{0};
  std::uint64_t tray_order_ = 0;  // under state_mutex_
  std::uint64_t tray_shown_ = 0;  // main thread only
};

// Shows a state on the tray (main thread); nothing when no tray is
// registered yet.
void show_on_tray(shell::App& app, const UpdateStateDto& state);

}  // namespace tervo::updates
