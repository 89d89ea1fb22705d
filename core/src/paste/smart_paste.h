// Smart Paste's shared records: the popup's session (the summon numbers,
// whether it shows, the target it was summoned for), the page's readiness
// with the payload parked for it, and the cache of what the user was
// building in the popup, kept across a dismissal so the next summon of the
// same item can offer it again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/src/history/dto.h"
#include "core/src/paste/frontmost.h"

namespace tervo::smart_paste {

inline constexpr const char* kLogTarget = "tervo_lib::smart_paste";

// A prepared summon result in its JSON form: a show payload (the item, its
// offer, the target...) or an empty one ({"reason","summonSeq"}).
struct SummonPayload {
  bool empty = false;
  json::Value json;
  std::uint64_t summon_seq = 0;

  // "smart-paste:show" or "smart-paste:show-empty".
  std::string_view event() const { return empty ? "smart-paste:show-empty" : "smart-paste:show"; }
  // {"reason", "summonSeq"}: "no-history" or "failed".
  static SummonPayload empty_payload(std::string_view reason, std::uint64_t seq);
};

class PopupReadiness {
 public:
  bool ready() const {
    std::lock_guard lock(ready_mutex_);
    return ready_;
  }
  void set_ready(bool on) {
    std::lock_guard lock(ready_mutex_);
    ready_ = on;
  }
  // Parks a payload for the page, dropping one parked earlier.
  void park(SummonPayload payload) {
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(payload);
  }
  std::optional<SummonPayload> take_pending() {
    std::lock_guard lock(pending_mutex_);
    auto out = std::move(pending_);
    pending_.reset();
    return out;
  }

 private:
  mutable std::mutex ready_mutex_;
  bool ready_ = false;
  std::mutex pending_mutex_;
  std::optional<SummonPayload> pending_;
};

// The popup's session: whether it shows, whether a hand-back holds it
// open, the summon numbers, and the target of the last delivered summon.
class PopupSession {
 public:
  std::atomic<bool> shown{false};
  std::atomic<bool> tap_hold{false};
  std::atomic<bool> stack_was_key{false};
  // The latest summon issued (the first is 1), and the one being prepared
  // or waiting for its delivery (0: none).
  std::atomic<std::uint64_t> summon_seq{0};
  std::atomic<std::uint64_t> in_flight{0};

  std::optional<std::int32_t> target_pid() const {
    std::lock_guard lock(pid_mutex_);
    return target_pid_;
  }
  void set_target_pid(std::optional<std::int32_t> pid) {
    std::lock_guard lock(pid_mutex_);
    target_pid_ = pid;
    target_window_.reset();
  }
  // The press's target: the window the summon was made over (its id, also
  // when its process is unknown) and its process.
  void set_paste_target(std::optional<std::int32_t> pid, std::optional<std::uint64_t> window) {
    std::lock_guard lock(pid_mutex_);
    target_pid_ = pid;
    target_window_ = window;
  }
  // None when the press recorded neither.
  std::optional<frontmost::Target> paste_target() const {
    std::lock_guard lock(pid_mutex_);
    if (!target_pid_ && !target_window_) return std::nullopt;
    return frontmost::Target{target_pid_, target_window_};
  }
  std::optional<dto::RawWindowInfo> target() const {
    std::lock_guard lock(target_mutex_);
    return target_;
  }
  void set_target(std::optional<dto::RawWindowInfo> target) {
    std::lock_guard lock(target_mutex_);
    target_ = std::move(target);
  }
  // Clears in_flight when it still holds `seq`.
  void clear_in_flight(std::uint64_t seq) { in_flight.compare_exchange_strong(seq, 0); }

 private:
  mutable std::mutex target_mutex_;
  std::optional<dto::RawWindowInfo> target_;
  mutable std::mutex pid_mutex_;
  std::optional<std::int32_t> target_pid_;
  std::optional<std::uint64_t> target_window_;
};

// The chain the user builds on the popup's item, with the target's app key
// at the time it was stashed.
struct LiveChain {
  std::string item_id;
  std::vector<std::string> chain;
  std::optional<std::string> app_key;
  friend bool operator==(const LiveChain&, const LiveChain&) = default;
};
// The text the user edits in the popup, with the chain its start came from.
struct LiveDraft {
  std::string item_id;
  std::string draft;
  std::vector<std::string> chain;
  friend bool operator==(const LiveDraft&, const LiveDraft&) = default;
};
struct PreservedChain {
  LiveChain chain;
  std::int64_t preserved_at = 0;  // on the cache's clock, milliseconds
};

// How long a preserved chain may be offered again.
inline constexpr std::int64_t kRestoreWindowMs = 60'000;

// Four slots, each under its own lock, never two held at once (the
// preserving dismissal takes them one after another, live slots first).
class PopupCache {
 public:
  using ClockMs = std::function<std::int64_t()>;
  // The monotonic clock in milliseconds by default.
  explicit PopupCache(ClockMs clock = {});

  std::int64_t now_ms() const { return clock_(); }

  void set_live_chain(std::optional<LiveChain> chain);
  void set_live_draft(std::optional<LiveDraft> draft);
  std::optional<LiveChain> live_chain() const;
  std::optional<LiveDraft> live_draft() const;
  // Empties both live slots (every dismissal).
  void clear_live();
  // The preserving dismissal of a shown popup: a chain of at least one step
  // is kept with the time; a draft is kept when it is for the chain's item;
  // then the live slots are emptied.
  void preserve();
  // The terminal dismissal: no chain is kept; the draft only when it is for
  // the live chain's item (else the kept draft is emptied); the live slots
  // are emptied.
  void forget();
  // A delivered show payload takes what was preserved.
  void clear_preserved();

  // The preserved chain for the item and target app key, no older than the
  // restore window; none otherwise.
  std::optional<std::vector<std::string>> restore_chain(std::string_view item_id,
                                                        const std::optional<std::string>& app_key) const;
  // The preserved draft of the item with its chain, copied under one holding.
  std::optional<LiveDraft> restore_draft(std::string_view item_id) const;

 private:
  ClockMs clock_;
  mutable std::mutex live_chain_mutex_;
  std::optional<LiveChain> live_chain_;
  mutable std::mutex live_draft_mutex_;
  std::optional<LiveDraft> live_draft_;
  mutable std::mutex preserved_chain_mutex_;
  std::optional<PreservedChain> preserved_chain_;
  mutable std::mutex preserved_draft_mutex_;
  std::optional<LiveDraft> preserved_draft_;
};

}  // namespace tervo::smart_paste
