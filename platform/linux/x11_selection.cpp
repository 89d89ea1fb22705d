#include "platform/linux/x11_selection.h"

#include <cstddef>

namespace tervo::platform::x11 {

namespace {

// The owner changes remembered with their change counts, for telling which
// change a read saw.
constexpr std::size_t kMaxKnownChanges = 256;
// How long a read waits for the owner thread to count a change that the
// reading connection already heard of.
constexpr auto kCountCatchUp = std::chrono::milliseconds(1000);

}  // namespace

OwnerChange owner_change(const XFixesSelectionNotifyEvent& n) {
  return OwnerChange{n.subtype, n.owner, n.timestamp, n.selection_timestamp};
}

Window make_window(Display* dpy) {
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  return XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                       CWEventMask, &attrs);
}

void select_owner_changes(Display* dpy, Window window, Atom selection) {
  XFixesSelectSelectionInput(dpy, window, selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
}

std::int64_t SelectionChanges::record(const OwnerChange& change) {
  const std::int64_t now = count_.fetch_add(1) + 1;
  {
    std::lock_guard lock(mutex_);
    if (known_.size() >= kMaxKnownChanges) known_.pop_front();
    known_.emplace_back(change, now);
  }
  added_.notify_all();
  return now;
}

std::optional<std::int64_t> SelectionChanges::count_of(const std::optional<OwnerChange>& change) const {
  if (!change) return std::nullopt;
  std::unique_lock lock(mutex_);
  std::optional<std::int64_t> found;
  const auto find = [&] {
    for (auto it = known_.rbegin(); it != known_.rend(); ++it)
      if (it->first == *change) {
        found = it->second;
        return true;
      }
    return false;
  };
  added_.wait_for(lock, kCountCatchUp, find);
  return found;
}

}  // namespace tervo::platform::x11
