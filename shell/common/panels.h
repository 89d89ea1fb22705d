// What every shell's panels have in common: the registry that keeps the
// converted panels by window label, and the settings a panel records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/include/window.h"

namespace tervo::shell::common {

// A panel's settings as last set; the initial values are a new panel's.
struct PanelState {
  std::uint64_t style_mask = 0;
  bool hides_on_deactivate = true;
  std::uint64_t collection_behaviour = 0;
  bool rounded_chrome = false;
  friend bool operator==(const PanelState&, const PanelState&) = default;
};

// Panels by window label, behind one mutex. A panel put under a label
// replaces (and releases) an earlier panel of that label. Panels are released
// outside the mutex.
template <class P>
class PanelRegistry {
 public:
  void put(std::shared_ptr<P> panel) {
    std::string label = panel->label();
    std::shared_ptr<P> earlier;
    std::lock_guard lock(mutex_);
    auto& slot = panels_[std::move(label)];
    earlier = std::exchange(slot, std::move(panel));
  }

  std::shared_ptr<P> get(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = panels_.find(label);
    return it == panels_.end() ? nullptr : it->second;
  }

  // Removes the label's panel and hands it over; null when there is none.
  std::shared_ptr<P> take(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = panels_.find(label);
    if (it == panels_.end()) return nullptr;
    auto panel = std::move(it->second);
    panels_.erase(it);
    return panel;
  }

  void clear() {
    std::map<std::string, std::shared_ptr<P>, std::less<>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(panels_);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<P>, std::less<>> panels_;
};

}  // namespace tervo::shell::common
