// Permission states as the pages follow them: the status probe, the table of
// web views that listen for changes, the last status each listener was told,
// and the recheck that tells them about a change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/include/app.h"

namespace tervo::permissions {

enum class PermissionId : std::uint8_t { Accessibility = 0, InputMonitoring = 1, ScreenRecording = 2 };
enum class PermissionStatus : std::uint8_t { Granted, Denied, NotDetermined, Restricted, NotApplicable };

// "accessibility", "input-monitoring", "screen-recording".
std::string_view to_text(PermissionId id);
// "granted", "denied", "not-determined", "restricted", "not-applicable".
std::string_view to_text(PermissionStatus status);

// Whether the process may post synthetic keystrokes into other applications.
using TrustProbe = std::function<bool()>;

// The current status of one permission.
class StatusProbe {
 public:
  virtual ~StatusProbe() = default;
  virtual PermissionStatus status(PermissionId id) = 0;
};

// Accessibility from the trust probe ("granted" or "denied"); the other
// permissions do not apply.
class TrustStatusProbe final : public StatusProbe {
 public:
  explicit TrustStatusProbe(TrustProbe trusted) : trusted_(std::move(trusted)) {}
  PermissionStatus status(PermissionId id) override;

 private:
  TrustProbe trusted_;
};

// The listeners and what they were last told. The subscriber lock and the
// last-known lock are never held together.
class Gate {
 public:
  explicit Gate(std::shared_ptr<StatusProbe> probe) : probe_(std::move(probe)) {}

  // One more subscription of `label`; the first subscription of any window
  // probes Accessibility and stores it as its last-known status.
  void subscribe(const std::string& label);
  // One subscription less of `label` (the label goes at its last one; an
  // unknown label changes nothing), then clear_if_idle().
  void unsubscribe(const std::string& label);
  // Drops `label` with all its subscriptions (its window is gone), then clear_if_idle().
  void remove(const std::string& label);
  // Empties the last-known table once no web view listens.
  void clear_if_idle();
  // The sum of all subscription counts.
  std::uint64_t total() const;

  StatusProbe& probe() const { return *probe_; }
  std::map<std::string, std::uint64_t> subscribers() const;
  std::map<PermissionId, PermissionStatus> last_known() const;
  // Stores `status` as the last-known one; whether it differs from what was known.
  bool remember(PermissionId id, PermissionStatus status);

 private:
  std::shared_ptr<StatusProbe> probe_;
  mutable std::mutex subscribers_mutex_;
  std::map<std::string, std::uint64_t> subscribers_;
  mutable std::mutex known_mutex_;
  std::map<PermissionId, PermissionStatus> last_known_;
};

class PermissionsController {
 public:
  PermissionsController(const shell::AppHandle& app, std::shared_ptr<StatusProbe> probe)
      : app_(app), gate_(std::move(probe)) {}

  Gate& gate() { return gate_; }
  // The invoke handler's permission commands and the window hook's cleanup.
  void subscribe(const std::string& label) { gate_.subscribe(label); }
  void unsubscribe(const std::string& label) { gate_.unsubscribe(label); }
  void forget(const std::string& label) { gate_.remove(label); }

  // While a web view listens: probes Accessibility again and, when the
  // status changed (or none was known), emits "permissions:state-changed"
  // {"permission", "status"} to every window.
  void recheck();

 private:
  std::weak_ptr<shell::App> app_;
  Gate gate_;
};

}  // namespace tervo::permissions
