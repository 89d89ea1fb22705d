/*
 * Carries a press of the shortcut through to a visible popup. The press records the paste target
 * and takes a summon number, and a background task then picks the clipboard item and computes its
 * result. Delivery moves to the main thread, where the payload goes to the page, the window is
 * placed and a last step shows it. The shared session ties these together: a newer number makes an
 * older summon drop out, the in-flight mark lets a second press cancel, and the shown flag lets
 * one dismiss.
 */
#include "core/src/windows/smart_paste_summon.h"

#include <algorithm>

#include "base/log.h"
#include "core/src/actions/actions_backend.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/window_info.h"
#include "core/src/database/db.h"
#include "core/src/history/storage.h"
#include "core/src/paste/frontmost.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"
#include "core/src/windows/popup_panel.h"
#include "core/src/windows/windows.h"

namespace tervo::smart_paste {

namespace {

// A monitor's frame and work area in points.
struct ScreenAreas {
  placement::Frame frame;
  placement::Frame work;
};

ScreenAreas areas_of(const shell::Monitor& m) {
  // A zero or negative scale would make the divisions below useless, so it counts as 1.
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {{m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s},
          {m.work_area.position.x / s, m.work_area.position.y / s, m.work_area.size.width / s,
           m.work_area.size.height / s}};
}

shell::LogicalPosition centred_in(const placement::Frame& area) {
  return {area.x + (area.width - kPopupWidth) / 2, area.y + (area.height - kPopupHeight) / 2};
}

double overlap_area(const placement::Frame& a, const placement::Frame& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides are checked before multiplying: two negative overlaps would otherwise make a
  // positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

double clamp_axis(double wanted, double origin, double size, double popup) {
  // For an area from 0 to 1440 and a popup 400 wide the limit is 1040, so a wanted 1200 becomes
  // 1040.
  const double upper = origin + size - popup;
  // The popup is larger than the area: its left or top edge stays visible, and std::clamp is
  // spared a reversed range.
  if (upper < origin) return origin;
  return std::clamp(wanted, origin, upper);
}

// Clears the summon's in-flight mark unless a payload was handed on.
struct PendingLatch {
  std::shared_ptr<PopupSession> session;
  std::uint64_t seq = 0;
  bool armed = true;
  ~PendingLatch() {
    // Covers the early returns of show_smart_paste, so an abandoned summon does not leave the next
    // press thinking one is still running.
    if (armed && session) session->clear_in_flight(seq);
  }
};

json::Value text_list(const std::vector<std::string>& ids) {
  json::Array out;
  for (const auto& id : ids) out.push_back(json::Value(id));
  return json::Value(std::move(out));
}

void show_step(shell::App& app) {
  auto session = app.try_state<PopupSession>();
  // This step runs as a later main-thread task, so a dismissal may have come in since the
  // delivery.
  if (!session || !session->shown.load()) {
    LOG_DEBUG(kLogTarget, "smart-paste: summon dismissed before it painted; skipping show");
    return;
  }
  auto stack = app.panels().get(std::string(windows::kStack));
  // Must be read before the popup takes the key status below. On dismissal it tells whether the
  // stack should give the key up.
  session->stack_was_key.exchange(stack && stack->is_key());
  auto popup = app.panels().get(std::string(windows::kPopup));
  if (!popup) {
    LOG_WARN(kLogTarget, "smart-paste: popup panel unavailable: {}", "no panel under label popup");
    return;
  }
  popup->show_and_make_key();
  popup->round_chrome();
}

void deliver(shell::App& app, std::uint64_t seq, const SummonPayload& payload,
             const std::optional<dto::RawWindowInfo>& target, const std::optional<placement::Frame>& frame) {
  auto session = app.try_state<PopupSession>();
  if (!session) return;
  // Compared again here because the number may have moved on while the task waited for the main
  // thread.
  if (session->summon_seq.load() != seq) {
    LOG_DEBUG(kLogTarget, "smart-paste: summon {} superseded before delivery", seq);
    return;
  }
  // A payload with an item uses up the preserved state; an empty one leaves it for a later summon.
  if (!payload.empty) {
    if (auto cache = app.try_state<PopupCache>()) cache->clear_preserved();
  }
  session->set_target(target);
  auto readiness = app.try_state<PopupReadiness>();
  // An event sent to a page that is not listening yet would be lost, so the payload is parked
  // until notify_ready fetches it.
  if (readiness && !readiness->ready()) {
    readiness->park(payload);
  } else if (app.window(windows::kPopup)) {
    app.emit(payload.event(), payload.json);
  }
  // Set before anything is on screen, so that a press from now on dismisses, and show_step can see
  // whether one did.
  session->shown.exchange(true);
  session->clear_in_flight(seq);

  // Stays in force when the store is missing or the setting is not a text.
  std::string placement_setting = "window";
  if (auto settings = app.try_state<settings::SettingsStore>()) {
    const json::Value value = settings->get("popup.placement");
    if (value.is_string()) placement_setting = value.as_string();
  }
  const auto monitors = app.monitors();
  auto point =
      popup_point(monitors, windows::monitor_under_cursor(app), app.primary_monitor(), frame, placement_setting);
  if (!point) {
    LOG_WARN(kLogTarget, "smart-paste: no monitor available; cannot place popup");
    // The popup will not show: it is not left marked as shown.
    if (session->shown.exchange(false)) emit_dismiss(app, seq);
    return;
  }
  // Placed while still hidden, so the popup does not appear in one spot and jump to another.
  if (auto window = app.window(windows::kPopup)) (void)window->set_position(*point);
  std::weak_ptr<shell::App> weak = app.handle();
  (void)app.run_on_main_thread([weak] {
    if (auto strong = weak.lock()) show_step(*strong);
  });
}

}  // namespace

std::optional<shell::LogicalPosition> popup_point(std::span<const shell::Monitor> monitors,
                                                  const std::optional<shell::Monitor>& under_pointer,
                                                  const std::optional<shell::Monitor>& primary,
                                                  const std::optional<placement::Frame>& target,
                                                  std::string_view placement_setting) {
  std::optional<placement::Frame> fallback;
  // The fallback area is that of the pointer's monitor, then of the primary, then of the first
  // listed.
  if (under_pointer) {
    fallback = areas_of(*under_pointer).work;
  } else if (primary) {
    fallback = areas_of(*primary).work;
  } else if (!monitors.empty()) {
    fallback = areas_of(monitors.front()).work;
  }
  if (!fallback) return std::nullopt;
  if (!target || monitors.empty()) return centred_in(*fallback);
  const placement::Frame& t = *target;
  const double cx = t.x + t.width / 2;
  const double cy = t.y + t.height / 2;
  // A target whose centre is on no monitor is not followed; the popup goes to the fallback area
  // instead.
  const bool centre_on_screen = std::any_of(monitors.begin(), monitors.end(), [&](const shell::Monitor& m) {
    const auto f = areas_of(m).frame;
    return f.x <= cx && cx < f.x + f.width && f.y <= cy && cy < f.y + f.height;
  });
  if (!centre_on_screen) return centred_in(*fallback);
  placement::Frame area = *fallback;
  double best = 0;
  for (const auto& m : monitors) {
    const auto a = areas_of(m);
    // The overlap is measured on whole frames, but the work area is what gets used. The strict
    // comparison keeps the first monitor on a tie.
    const double overlap = overlap_area(a.frame, t);
    if (overlap > best) {
      best = overlap;
      area = a.work;
    }
  }
  if (placement_setting == "screen") return centred_in(area);
  // Centred over the target: for one at x = 100 and 1000 wide, a popup 400 wide would start at
  // 400. The clamps below then keep it in the work area.
  const double wx = t.x + (t.width - kPopupWidth) / 2;
  const double wy = t.y + (t.height - kPopupHeight) / 2;
  return shell::LogicalPosition{clamp_axis(wx, area.x, area.width, kPopupWidth),
                                clamp_axis(wy, area.y, area.height, kPopupHeight)};
}

void emit_dismiss(shell::App& app, std::uint64_t seq) {
  // Without the popup's window there is no page to tell.
  if (!app.window(windows::kPopup)) return;
  json::Object payload;
  payload.set("summonSeq", json::Value(static_cast<unsigned long long>(seq)));
  app.emit("smart-paste:dismissed", json::Value(std::move(payload)));
}

json::Value notify_ready(PopupReadiness& readiness) {
  // Set before the parked payload is taken, so a delivery that starts after this is emitted, not
  // parked where no one would fetch it.
  readiness.set_ready(true);
  auto pending = readiness.take_pending();
  // Null tells the page that no summon was waiting.
  if (!pending) return json::Value();
  LOG_DEBUG(kLogTarget, "smart-paste: summon {} delivered by pull", pending->summon_seq);
  return std::move(pending->json);
}

void queue_delivery(const shell::AppHandle& app, std::uint64_t seq, SummonPayload payload,
                    std::optional<dto::RawWindowInfo> target, std::optional<placement::Frame> frame) {
  std::weak_ptr<shell::App> weak = app;
  const bool posted = app->run_on_main_thread(
      [weak, seq, payload = std::move(payload), target = std::move(target), frame = std::move(frame)] {
        if (auto strong = weak.lock()) deliver(*strong, seq, payload, target, frame);
      });
  // Once posted, the delivery clears the in-flight mark itself; if posting failed, that has to
  // happen here.
  if (posted) return;
  LOG_WARN(kLogTarget, "smart-paste: main-thread delivery failed (app shutting down?)");
  if (auto session = app->try_state<PopupSession>()) session->clear_in_flight(seq);
}

void show_smart_paste(const shell::AppHandle& app, std::uint64_t seq, std::optional<dto::RawWindowInfo> target,
                      std::optional<placement::Frame> frame) {
  // Made before the first check, so each way out that queues nothing clears the mark.
  PendingLatch latch{app->try_state<PopupSession>(), seq};
  auto queue = [&](SummonPayload payload) {
    // From here the mark belongs to the delivery, which clears it once the payload is handed on.
    latch.armed = false;
    queue_delivery(app, seq, std::move(payload), target, frame);
  };
  auto fail = [&](const std::string& message) {
    LOG_WARN(kLogTarget, "smart-paste: most_recent failed: {}", message);
    queue(SummonPayload::empty_payload("failed", seq));
  };
  auto db = app->try_state<db::Db>();
  auto actions = app->try_state<actions::ActionsBackend>();
  if (!db || !actions || !latch.session) return fail("the summon's services are not registered");

  std::optional<dto::ClipboardItemDto> item;
  {
    // The lock ends with this block, and the later read takes its own, so the database is not held
    // during the computation.
    auto conn = db->write->lock();
    const auto cursor = settings::read_json(*conn, "internal.clipboardCursor", std::optional<std::string>());
    // The stored cursor names the preferred item. If it is unset, or its item is gone, the newest
    // one is used.
    if (cursor) {
      auto read = storage::get_list_shape(*conn, *cursor);
      if (!read) return fail(read.error().message());
      if (*read) item = std::move(**read);
    }
    if (!item) {
      auto newest = storage::most_recent_id(*conn);
      if (!newest) return fail(newest.error().message());
      if (!*newest) {
        LOG_INFO(kLogTarget, "smart-paste: empty history, showing the nothing-copied state");
        return queue(SummonPayload::empty_payload("no-history", seq));
      }
      auto read = storage::get_list_shape(*conn, **newest);
      if (!read) return fail(read.error().message());
      if (!*read) return fail(fmt::format("most recent item {} vanished mid-read", **newest));
      item = std::move(**read);
    }
  }
  const auto* text = std::get_if<dto::TextItem>(&item->item);
  // The list shape is enough for an oversized text, so its full content is not read. Other items
  // are read again in full.
  if (!(text && text->oversized)) {
    auto conn = db->write->lock();
    auto full = storage::get_without_alternates(*conn, item->id());
    if (!full) return fail(full.error().message());
    // If the item was deleted between the two reads, the list shape already held is used.
    if (*full) item = std::move(**full);
  }
  const std::string id = item->id();
  auto process_failed = [&](const HostError& error) {
    LOG_WARN(kLogTarget, "smart-paste: process failed: {}", error.message());
    queue(SummonPayload::empty_payload("failed", seq));
  };
  auto file_text = actions->file_text(id);
  if (!file_text) return process_failed(file_text.error());
  // Points into file_text and is null when that holds its other alternative; file_text must
  // outlive the uses below.
  const file_content::FileText* file = std::get_if<file_content::FileText>(&*file_text);
  auto result = actions->process(id, file, target, dto::Surface::SmartPaste);
  if (!result) return process_failed(result.error());
  // A second press during the computation has moved the number on. Leaving here queues nothing,
  // and the latch clears the mark.
  if (latch.session->summon_seq.load() != seq) {
    LOG_DEBUG(kLogTarget, "smart-paste: summon {} superseded during compute", seq);
    return;
  }

  std::optional<std::vector<std::string>> restore_chain;
  std::optional<LiveDraft> restore_draft;
  if (auto cache = app->try_state<PopupCache>()) {
    // Looked up by item and target application, so a chain kept for another pairing is not
    // offered.
    restore_chain = cache->restore_chain(id, target ? target->app_key : std::nullopt);
    if (restore_chain) {
      // A kept chain may no longer fit the item or target, so it is checked again and dropped if
      // refused. The draft is looked up separately and survives that.
      if (auto valid = actions->validate_restored_chain(*item, file, *restore_chain, target); !valid) {
        LOG_INFO(kLogTarget, "smart-paste: dropped restore chain len={} — no longer valid: {}", restore_chain->size(),
                 valid.error().message());
        restore_chain.reset();
      }
    }
    restore_draft = cache->restore_draft(id);
  }
  auto desktop = app->try_state<frontmost::Desktop>();
  // Without a desktop service, permission is reported as not granted.
  const bool granted = desktop && desktop->can_post();

  json::Object out;
  out.set("item", item->to_json());
  out.set("result", result->to_json());
  out.set("target", target ? target->to_json() : json::Value());
  out.set("accessibilityGranted", json::Value(granted));
  if (restore_chain) out.set("restoreChain", text_list(*restore_chain));
  if (restore_draft) {
    out.set("restoreDraft", json::Value(restore_draft->draft));
    out.set("restoreDraftChain", text_list(restore_draft->chain));
  }
  // Lets the page match this payload with the dismissal event, which carries the same number.
  out.set("summonSeq", json::Value(static_cast<unsigned long long>(seq)));
  queue(SummonPayload{false, json::Value(std::move(out)), seq});
}

void on_press(shell::App& app) {
  auto session = app.try_state<PopupSession>();
  if (!session) return;
  // A press has three outcomes: it dismisses a shown popup, cancels a summon still being prepared,
  // or starts a new one.
  if (session->shown.load()) {
    windows::dismiss_popup_preserving(app);
    // The stack did not have the key before the popup came, so it must not keep it once the popup
    // is gone.
    if (!session->stack_was_key.load()) windows::resign_stack_key(app);
    return;
  }
  // The exchange takes the mark and tests it in one step, with 0 meaning none. Raising the number
  // then makes the running task's own checks fail.
  if (session->in_flight.exchange(0) != 0) {
    session->summon_seq.fetch_add(1);
    LOG_DEBUG(kLogTarget, "smart-paste: chord cancelled a mid-compute summon");
    return;
  }
  // A press while a new user's first-run window comes up may find no popup
  // yet: its page starts now, while the summon is prepared.
  if (auto made = windows::ensure_popup(app); !made) {
    LOG_WARN(kLogTarget, "smart-paste: popup failed: {}", made.error().message);
  }
  std::optional<window_info::TargetWindow> captured;
  // Captured before the summon starts, while the user's window is still in front.
  if (auto provider = app.try_state<window_info::WindowInfoProvider>()) captured = provider->capture_target();
  std::optional<std::int32_t> pid;
  // A process id of zero or below is treated as unknown.
  if (captured && captured->pid && *captured->pid > 0) pid = captured->pid;
  // The window itself too: a paste goes back to that very window, and to
  // none other when it has closed, whether or not its process is known.
  session->set_paste_target(pid, captured ? captured->window : std::nullopt);
  std::optional<dto::RawWindowInfo> target;
  std::optional<placement::Frame> frame;
  if (captured && captured->info) {
    target = captured->info;
    if (target->app_key) icons::cache_frontmost_icon(app, *target->app_key);
    // Without a real size there is no frame to centre on, and popup_point uses its fallback area.
    if (captured->width > 0 && captured->height > 0) {
      frame = placement::Frame{captured->x, captured->y, captured->width, captured->height};
    }
  }
  // fetch_add returns the old value: with 4 stored, this summon becomes 5, and the counter says 5
  // until another press moves it.
  const std::uint64_t seq = session->summon_seq.fetch_add(1) + 1;
  // Set before the task is spawned, so its latch cannot clear the mark before it exists.
  session->in_flight.exchange(seq);
  (void)async_runtime().spawn_blocking(
      [handle = app.handle(), seq, target, frame] { show_smart_paste(handle, seq, target, frame); });
}

}  // namespace tervo::smart_paste
