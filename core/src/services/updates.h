// The update service's state: the update state the pages see, the update
// the last check found, the downloaded bytes and the epoch that a switch-off
// of update checks advances. Each part has its own mutex; callers take one
// at a time.
//
// The check, the download and the installer (the shell's updater) are not
// part of this build yet: nothing here fetches, and an install has nothing
// to run until an installer is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tervo::updates {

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
};

// The update the last check found.
struct PendingUpdate {
  std::string version;
  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

using Bytes = std::vector<std::uint8_t>;

// Installs a verified update from its bytes and restarts the application;
// the failure text otherwise.
using Installer = std::function<std::expected<void, std::string>(const PendingUpdate& update, const Bytes& bytes)>;

class UpdatesService {
 public:
  explicit UpdatesService(Installer installer = {}) : installer_(std::move(installer)) {}

  UpdateStateDto get_state() const;
  void store_state(UpdateStateDto state);
  std::optional<PendingUpdate> pending() const;
  void store_pending(std::optional<PendingUpdate> update);
  // Takes the downloaded bytes out, leaving none.
  std::optional<Bytes> take_bytes();
  void store_bytes(std::optional<Bytes> bytes);
  std::uint64_t epoch() const { return epoch_.load(); }

  // Takes the downloaded bytes out and, when the last check's update is
  // held, installs it on the blocking pool. With no bytes, no update or no
  // installer, nothing starts. Returns at once.
  void spawn_install_and_restart();

  // The installation at quit, on the calling thread.
  std::expected<void, std::string> install(const PendingUpdate& update, const Bytes& bytes) const;

 private:
  Installer installer_;
  mutable std::mutex state_mutex_;
  UpdateStateDto state_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
  mutable std::mutex bytes_mutex_;
  std::optional<Bytes> bytes_;
  std::atomic<std::uint64_t> epoch_{0};
};

}  // namespace tervo::updates
