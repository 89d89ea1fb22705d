// The capture pause: for 15 minutes, 30 minutes, an hour, until the next
// morning or until resumed. The module holds the state, shares the paused
// flag with the pasteboard watcher, ends a timed pause with a timer thread
// and tells its listeners about every change. Nothing is persisted.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <unicode/timezone.h>

#include "base/json.h"
#include "core/src/util/clock.h"
#include "core/src/util/json_decode.h"

namespace tervo::pause {

enum class PauseDuration : std::uint8_t { Minutes15, Minutes30, Hour1, UntilTomorrow, Indefinite };

// "15m", "30m", "1h", "until-tomorrow", "indefinite", in the order above.
inline constexpr std::array<std::string_view, 5> kDurationTexts = {"15m", "30m", "1h", "until-tomorrow", "indefinite"};
std::string_view duration_text(PauseDuration duration);

struct PauseState {
  bool paused = false;
  std::optional<std::int64_t> until;  // ms since the Unix epoch
  std::optional<PauseDuration> reason;

  // {"paused": b, "until": n (only when present), "reason": text or null}.
  json::Value to_json() const;
  friend bool operator==(const PauseState&, const PauseState&) = default;
};

// 06:00:00 local time in `zone` on the calendar day after the local day of
// `now_ms`; the earlier instant when that time exists twice; now + 24 h when
// it does not exist or the date is out of range.
std::int64_t until_tomorrow(std::int64_t now_ms, const icu::TimeZone& zone);
// The same in the host's time zone, read afresh at each call.
std::int64_t until_tomorrow_local(std::int64_t now_ms);

// When a pause of this duration started at `now_ms` ends; none for
// "indefinite".
using NextMorning = std::function<std::int64_t(std::int64_t now_ms)>;
std::optional<std::int64_t> pause_end(PauseDuration duration, std::int64_t now_ms, const NextMorning& next_morning);

using PausedFlag = std::shared_ptr<std::atomic<bool>>;

class PauseModule : public std::enable_shared_from_this<PauseModule> {
 public:
  using Listener = std::function<void(const PauseState&)>;

  // Not paused, generation 0, no listeners, no timer.
  static std::shared_ptr<PauseModule> create(PausedFlag paused, Clock clock,
                                             NextMorning next_morning = until_tomorrow_local);

  // Starts or restarts a pause; a timed one gets a timer thread that ends it
  // unless a newer pause or a resume came first.
  void pause(PauseDuration duration);
  // Ends the pause and cancels its timer; generation rises even when running.
  void resume();
  // Ends the pause when one is in force; nothing (no listener call) otherwise.
  void clear_if_paused();

  PauseState state() const;
  void add_listener(Listener listener);

  std::uint64_t generation() const { return generation_.load(); }

 private:
  PauseModule(PausedFlag paused, Clock clock, NextMorning next_morning)
      : paused_(std::move(paused)), clock_(std::move(clock)), next_morning_(std::move(next_morning)) {}

  // A timer's cancellation: set when its sender is dropped.
  struct TimerChannel {
    std::mutex mutex;
    std::condition_variable cv;
    bool dropped = false;
  };
  static void drop(const std::shared_ptr<TimerChannel>& channel);
  // The timer's end: clears the pause when the generation is still `g`.
  void clear_if_current(std::uint64_t g);
  // Clears under the state mutex when `g` is none or still current; gives
  // the cleared state when it changed anything.
  std::optional<PauseState> clear_locked(std::optional<std::uint64_t> g);
  // Calls every listener with the state, no lock held.
  void emit(const PauseState& state);

  PausedFlag paused_;
  Clock clock_;
  NextMorning next_morning_;
  mutable std::mutex state_mutex_;
  PauseState state_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex listeners_mutex_;
  std::vector<std::shared_ptr<const Listener>> listeners_;
  std::mutex timer_mutex_;
  std::shared_ptr<TimerChannel> timer_;
};

}  // namespace tervo::pause

namespace tervo::json_decode {
// One of the five duration texts; any other is an unknown variant.
template <>
struct Decoder<pause::PauseDuration> {
  static Result<pause::PauseDuration> decode(const json::Value& value);
};
}  // namespace tervo::json_decode
