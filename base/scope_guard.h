// Undoing a step on every way out of a scope: a ScopeGuard runs its action
// when it goes out of scope, unless it was dismissed once the work that
// needed the undo had succeeded.
#pragma once

#include <utility>

namespace tervo {

template <typename Action>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Action action) : action_(std::move(action)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) action_();
  }

  // Keeps what was done: the action does not run.
  void dismiss() noexcept { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace tervo
