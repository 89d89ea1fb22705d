/*
 * Holds the capture pause and lets a timed one end by itself. pause() works out the end, changes
 * generation, state and flag together, tells the listeners and then replaces the old timer with a
 * detached thread. That thread waits on its channel and, unless dropped first, clears the pause if
 * its generation is still current. resume() raises the generation, drops the timer and clears
 * whatever pause is in force. Listeners run with none of the module's mutexes held.
 */
#include "core/src/capture/pause.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>

#include "base/log.h"

namespace tervo::pause {

namespace {

constexpr std::string_view kPauseLog = "tervo_lib::pause";
constexpr std::int64_t kDayMs = 86'400'000;

}  // namespace

// The enum value is the index into the texts, and the decoder at the end casts the index back, so
// both lists must keep the same order.
std::string_view duration_text(PauseDuration duration) { return kDurationTexts[static_cast<std::size_t>(duration)]; }

json::Value PauseState::to_json() const {
  json::Object out;
  out.set("paused", paused);
  if (until) out.set("until", *until);
  out.set("reason", reason ? json::Value(duration_text(*reason)) : json::Value(nullptr));
  return out;
}

std::int64_t until_tomorrow(std::int64_t now_ms, const icu::TimeZone& zone) {
  const std::int64_t fallback = now_ms + kDayMs;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar today(zone, icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return fallback;
  today.setTime(static_cast<UDate>(now_ms), status);
  const int year = today.get(UCAL_EXTENDED_YEAR, status);
  // ICU counts months from 0 and chrono from 1, hence the + 1 here and the - 1 when the month is
  // set below.
  const int month = today.get(UCAL_MONTH, status) + 1;
  const int day = today.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return fallback;

  using namespace std::chrono;
  // Going through sys_days carries over month and year ends, so the last day of December gives the
  // first of January. Adding a calendar day instead of 24 hours also keeps 6 o'clock right when
  // the clocks change overnight.
  const year_month_day next{sys_days{std::chrono::year{year} / month / day} + days{1}};
  if (!next.ok()) return fallback;

  icu::GregorianCalendar morning(zone, icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return fallback;
  // Strict: a wall time that the clocks skip over is an error rather than
  // being moved; one that occurs twice resolves to its first occurrence.
  morning.setLenient(false);
  morning.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  // A new calendar holds the current time; clearing it leaves just the fields set below to decide
  // the result.
  morning.clear();
  morning.set(UCAL_EXTENDED_YEAR, static_cast<int>(next.year()));
  morning.set(UCAL_MONTH, static_cast<int>(static_cast<unsigned>(next.month())) - 1);
  morning.set(UCAL_DATE, static_cast<int>(static_cast<unsigned>(next.day())));
  morning.set(UCAL_HOUR_OF_DAY, 6);
  morning.set(UCAL_MINUTE, 0);
  morning.set(UCAL_SECOND, 0);
  morning.set(UCAL_MILLISECOND, 0);
  const UDate at = morning.getTime(status);
  if (U_FAILURE(status)) return fallback;
  return static_cast<std::int64_t>(at);
}

std::int64_t until_tomorrow_local(std::int64_t now_ms) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone) return now_ms + kDayMs;
  return until_tomorrow(now_ms, *zone);
}

std::optional<std::int64_t> pause_end(PauseDuration duration, std::int64_t now_ms, const NextMorning& next_morning) {
  switch (duration) {
    case PauseDuration::Minutes15:
      return now_ms + 900'000;
    case PauseDuration::Minutes30:
      return now_ms + 1'800'000;
    case PauseDuration::Hour1:
      return now_ms + 3'600'000;
    case PauseDuration::UntilTomorrow:
      return next_morning(now_ms);
    case PauseDuration::Indefinite:
      return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<PauseModule> PauseModule::create(PausedFlag paused, Clock clock, NextMorning next_morning) {
  // The constructor is private, which rules out make_shared, and pause() calls shared_from_this,
  // which needs a shared_ptr as owner.
  return std::shared_ptr<PauseModule>(new PauseModule(std::move(paused), std::move(clock), std::move(next_morning)));
}

void PauseModule::drop(const std::shared_ptr<TimerChannel>& channel) {
  if (!channel) return;
  std::lock_guard lock(channel->mutex);
  // Set under the mutex the timer waits with, so a drop that comes before the wait begins is still
  // seen.
  channel->dropped = true;
  channel->cv.notify_all();
}

void PauseModule::pause(PauseDuration duration) {
  const std::int64_t now = clock_();
  const std::optional<std::int64_t> until = pause_end(duration, now, next_morning_);
  PauseState state{true, until, duration};
  std::uint64_t g = 0;
  {
    // The generation, the state and the flag change together, so a timer
    // that tests the generation under this mutex never clears a newer pause
    // and the flag never disagrees with the state.
    std::lock_guard lock(state_mutex_);
    g = ++generation_;
    state_ = state;
    paused_->store(true);
  }
  // Called outside the state mutex, so a listener may call back into the module without blocking
  // itself.
  emit(state);

  std::lock_guard lock(timer_mutex_);
  drop(timer_);
  timer_.reset();
  if (!until) return;
  auto channel = std::make_shared<TimerChannel>();
  // An end that has already passed would give a negative delay; it becomes 0 and the timer clears
  // the pause at once.
  const auto delay = std::chrono::milliseconds(std::max<std::int64_t>(*until - now, 0));
  try {
    // The thread is detached, so it holds its own reference to the module, which lives at least
    // until the wait ends.
    std::thread([self = shared_from_this(), channel, delay, g] {
      std::unique_lock wait(channel->mutex);
      const bool dropped = channel->cv.wait_for(wait, delay, [&] { return channel->dropped; });
      // Released before clearing: a listener that calls pause() or resume() from there drops this
      // same channel, which locks this mutex again.
      wait.unlock();
      if (!dropped) self->clear_if_current(g);
    }).detach();
    timer_ = std::move(channel);
  } catch (const std::system_error& e) {
    // Without its timer the pause lasts until resumed.
    LOG_WARN(kPauseLog, "pause.timer-failed reason={}", log::quote_value(e.what()));
  }
}

void PauseModule::resume() {
  // Raised first, so a timer whose wait has just run out finds its generation outdated.
  ++generation_;
  {
    std::lock_guard lock(timer_mutex_);
    drop(timer_);
    timer_.reset();
  }
  clear_if_paused();
}

std::optional<PauseState> PauseModule::clear_locked(std::optional<std::uint64_t> g) {
  std::lock_guard lock(state_mutex_);
  if (g && generation_.load() != *g) return std::nullopt;
  // When a timer and a resume meet, the second finds nothing paused, so the listeners hear of the
  // end once.
  if (!state_.paused) return std::nullopt;
  state_ = PauseState{};
  paused_->store(false);
  return state_;
}

void PauseModule::clear_if_paused() {
  if (auto cleared = clear_locked(std::nullopt)) emit(*cleared);
}

void PauseModule::clear_if_current(std::uint64_t g) {
  if (auto cleared = clear_locked(g)) emit(*cleared);
}

PauseState PauseModule::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void PauseModule::add_listener(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::make_shared<const Listener>(std::move(listener)));
}

void PauseModule::emit(const PauseState& state) {
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)(state);
}

}  // namespace tervo::pause

namespace tervo::json_decode {

Result<pause::PauseDuration> Decoder<pause::PauseDuration>::decode(const json::Value& value) {
  auto index = decode_variant(value, pause::kDurationTexts);
  if (!index) return std::unexpected(index.error());
  return static_cast<pause::PauseDuration>(*index);
}

}  // namespace tervo::json_decode
