/*
 * Tracks which web views listen for permission changes and tells them when the Accessibility
 * status moves. Gate counts subscriptions per label and keeps the last status known: the first
 * subscription sets it as the baseline, recheck compares a new probe with it, and the last
 * departure clears it. A later first listener therefore starts from a fresh probe.
 */
#include "core/src/services/permissions.h"

#include "base/log.h"

namespace tervo::permissions {

std::string_view to_text(PermissionId id) {
  switch (id) {
    case PermissionId::Accessibility:
      return "accessibility";
    case PermissionId::InputMonitoring:
      return "input-monitoring";
    case PermissionId::ScreenRecording:
      return "screen-recording";
  }
  return "accessibility";
}

std::string_view to_text(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Granted:
      return "granted";
    case PermissionStatus::Denied:
      return "denied";
    case PermissionStatus::NotDetermined:
      return "not-determined";
    case PermissionStatus::Restricted:
      return "restricted";
    case PermissionStatus::NotApplicable:
      return "not-applicable";
  }
  return "not-applicable";
}

PermissionStatus TrustStatusProbe::status(PermissionId id) {
  if (id != PermissionId::Accessibility) return PermissionStatus::NotApplicable;
  // An empty trust function reads as denied; calling it would throw.
  return trusted_ && trusted_() ? PermissionStatus::Granted : PermissionStatus::Denied;
}

void Gate::subscribe(const std::string& label) {
  std::uint64_t before = 0;
  {
    std::lock_guard lock(subscribers_mutex_);
    // Summed before the increment, so 0 means this is the first subscription of any window. With
    // counts of 2 and 1 already held, the sum is 3 and the probe is skipped.
    for (const auto& [name, count] : subscribers_) before += count;
    ++subscribers_[label];
  }
  if (before != 0) return;
  const PermissionStatus status = probe_->status(PermissionId::Accessibility);
  std::lock_guard lock(known_mutex_);
  last_known_[PermissionId::Accessibility] = status;
}

void Gate::unsubscribe(const std::string& label) {
  {
    std::lock_guard lock(subscribers_mutex_);
    if (auto it = subscribers_.find(label); it != subscribers_.end()) {
      // A count of 1 is erased, not lowered to 0, so the table holds only labels that still
      // listen.
      if (it->second >= 2) {
        --it->second;
      } else {
        subscribers_.erase(it);
      }
    }
  }
  clear_if_idle();
}

void Gate::remove(const std::string& label) {
  {
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.erase(label);
  }
  clear_if_idle();
}

void Gate::clear_if_idle() {
  if (total() != 0) return;
  std::lock_guard lock(known_mutex_);
  last_known_.clear();
}

std::uint64_t Gate::total() const {
  std::lock_guard lock(subscribers_mutex_);
  std::uint64_t sum = 0;
  for (const auto& [name, count] : subscribers_) sum += count;
  return sum;
}

std::map<std::string, std::uint64_t> Gate::subscribers() const {
  std::lock_guard lock(subscribers_mutex_);
  return subscribers_;
}

std::map<PermissionId, PermissionStatus> Gate::last_known() const {
  std::lock_guard lock(known_mutex_);
  return last_known_;
}

bool Gate::remember(PermissionId id, PermissionStatus status) {
  std::lock_guard lock(known_mutex_);
  // try_emplace leaves an existing entry alone. Starting from an empty table, Denied, Denied,
  // Granted return true, false, true.
  auto [it, inserted] = last_known_.try_emplace(id, status);
  if (inserted) return true;
  if (it->second == status) return false;
  it->second = status;
  return true;
}

void PermissionsController::recheck() {
  const std::uint64_t listeners = gate_.total();
  if (listeners == 0) return;
  LOG_DEBUG("tervo_lib::permissions", "permissions.recheck listeners={}", listeners);
  const PermissionStatus status = gate_.probe().status(PermissionId::Accessibility);
  // The status is stored before the event goes out, so a second recheck with the same result stays
  // silent.
  if (!gate_.remember(PermissionId::Accessibility, status)) return;
  auto app = app_.lock();
  if (!app) return;
  json::Object payload;
  payload.set("permission", json::Value(to_text(PermissionId::Accessibility)));
  payload.set("status", json::Value(to_text(status)));
  app->emit("permissions:state-changed", json::Value(std::move(payload)));
}

}  // namespace tervo::permissions
