#include "core/src/services/updates.h"

#include "base/log.h"
#include "core/src/services/async_runtime.h"

namespace tervo::updates {

json::Value UpdateStateDto::to_json() const {
  using K = Kind;
  json::Object out;
  auto kind_text = [&] {
    switch (kind) {
      case K::Idle: return "idle";
      case K::Checking: return "checking";
      case K::UpToDate: return "up-to-date";
      case K::Available: return "available";
      case K::Downloading: return "downloading";
      case K::ReadyToInstall: return "ready-to-install";
      case K::Error: return "error";
    }
    return "idle";
  };
  out.set("kind", json::Value(kind_text()));
  const json::Value at(static_cast<long long>(checked_at));
  switch (kind) {
    case K::Idle:
    case K::Checking: break;
    case K::UpToDate: out.set("checkedAt", at); break;
    case K::Available:
      out.set("version", json::Value(version));
      out.set("checkedAt", at);
      break;
    case K::Downloading:
      out.set("version", json::Value(version));
      out.set("progressPercent", json::Value(static_cast<int>(progress_percent)));
      break;
    case K::ReadyToInstall: out.set("version", json::Value(version)); break;
    case K::Error:
      out.set("phase", json::Value(phase));
      out.set("reason", json::Value(reason));
      out.set("checkedAt", at);
      break;
  }
  return json::Value(std::move(out));
}

UpdateStateDto UpdatesService::get_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void UpdatesService::store_state(UpdateStateDto state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

std::optional<PendingUpdate> UpdatesService::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void UpdatesService::store_pending(std::optional<PendingUpdate> update) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(update);
}

std::optional<Bytes> UpdatesService::take_bytes() {
  std::lock_guard lock(bytes_mutex_);
  return std::exchange(bytes_, std::nullopt);
}

void UpdatesService::store_bytes(std::optional<Bytes> bytes) {
  std::lock_guard lock(bytes_mutex_);
  bytes_ = std::move(bytes);
}

std::expected<void, std::string> UpdatesService::install(const PendingUpdate& update, const Bytes& bytes) const {
  if (!installer_) return std::unexpected(std::string("no updater in this build"));
  return installer_(update, bytes);
}

void UpdatesService::spawn_install_and_restart() {
  auto bytes = take_bytes();
  if (!bytes) return;
  auto update = pending();
  if (!update || !installer_) return;
  (void)async_runtime().spawn_blocking([installer = installer_, update = std::move(*update),
                                        bytes = std::move(*bytes)]() -> bool {
    auto installed = installer(update, bytes);
    if (!installed) LOG_ERROR("tervo_lib::updates", "updates.install.failed: {}", installed.error());
    return installed.has_value();
  });
}

}  // namespace tervo::updates
