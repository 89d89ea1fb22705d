/*
 * Runs paste-stack presses as tasks on the blocking pool. The ticket is drawn by the calling
 * thread before the task is queued, so presses follow the order of the calls and not that of the
 * pool's threads. A body waits for its turn, then for the user's keys, and only then reads the
 * stack, so it sees the marks left by the press before it. It writes the clipboard, marks its
 * entries, hands the focus back and posts the chord, holding its turn until it returns.
 */
#include "core/src/paste/stack_press.h"

#include <algorithm>
#include <map>
#include <thread>

#include "base/log.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/database/db.h"
#include "core/src/files/paths.h"
#include "core/src/history/backend.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/paste.h"
#include "core/src/services/permissions.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"

namespace tervo::paste_stack {

namespace {

constexpr std::string_view kSeparatorKey = "pasteStack.separator";
// The second column is true when the item was marked secret by hand or carries a secret entity
// facet. Items of another kind yield no row, just like deleted ones.
constexpr const char* kTextClipSql =
    "SELECT text_content, (manual_secret = 1 OR EXISTS (SELECT 1 FROM item_facets f WHERE f.item_id = items.id "
    "AND f.facet_kind = 'entity' AND f.facet_value = 'secret')) FROM items WHERE id = ? AND kind = 'text'";

PressClock::time_point press_now(const PressTiming& timing) { return timing.now ? timing.now() : PressClock::now(); }

void press_sleep(const PressTiming& timing, std::chrono::milliseconds span) {
  if (timing.sleep) {
    timing.sleep(span);
  } else {
    std::this_thread::sleep_for(span);
  }
}

// Returns a copy; when no timing is registered, the struct's defaults apply: a 10 s cap, a 5 ms
// poll and a 150 ms pause.
PressTiming timing_of(shell::App& app) {
  if (auto timing = app.try_state<PressTiming>()) return *timing;
  return {};
}

std::shared_ptr<platform::Keyboard> stack_keyboard(shell::App& app) {
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop ? desktop->keyboard : nullptr;
}

// Rechecks the permission record, then reads whether keystrokes may be posted.
bool recheck_trust(shell::App& app) {
  if (auto controller = app.try_state<permissions::PermissionsController>()) controller->recheck();
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop && desktop->can_post();
}

// The hand-back and the chord after a write: "pasted" once posted into the
// target, "copied" without the permission or when the target did not come
// back to the front.
PressResult hand_back_and_post(PressContext& c, bool trusted) {
  shell::App& app = *c.app;
  // Comes before the permission check, so a press that can only copy still gives the focus back.
  const auto target = keystroke::hand_back_key(app);
  if (!trusted) return PressOutcome::Copied;
  // Keys may have gone down again since the first wait. Both waits count from the same start and
  // so share one cap. The clipboard is already written and the entries marked, so an expiry here
  // is logged and the chord goes out anyway.
  if (wait_for_keys(app, *c.service, c.started)) LOG_INFO(kLogTarget, "paste_stack.post-wait-expired posting anyway");
  auto posted = keystroke::post_paste(app, target);
  if (!posted) {
    keystroke::warn_if_keystroke_failed(app, std::unexpected(posted.error()), target ? target->pid : std::nullopt);
    return std::unexpected(posted.error());
  }
  // Not posted, or posted without the target taking the content: it stays on the clipboard.
  if (*posted != keystroke::Outcome::Pasted) return PressOutcome::Copied;
  // The caller still holds its turn during this pause, which keeps the next press from replacing
  // the clipboard right after the chord, while the target may still be reading it.
  press_sleep(timing_of(app), timing_of(app).after_post);
  return PressOutcome::Pasted;
}

struct TextClip {
  std::string text;
  bool secret = false;
};

// Tells three cases apart: an error when storage fails, an empty optional when no text item has
// this id, and a clip otherwise. A NULL text becomes an empty string. The reader connection stays
// locked until the return.
std::expected<std::optional<TextClip>, HostError> read_text_clip(db::Db& db, std::string_view item_id) {
  auto conn = db.reader2->lock();
  auto stmt = conn->prepare_cached(kTextClipSql);
  if (!stmt) return std::unexpected(HostError::storage(stmt.error().message));
  if (auto bound = stmt->bind(1, item_id); !bound) return std::unexpected(HostError::storage(bound.error().message));
  auto row = stmt->step();
  if (!row) return std::unexpected(HostError::storage(row.error().message));
  if (!*row) return std::nullopt;
  auto text = stmt->get_optional_text(0);
  if (!text) return std::unexpected(HostError::storage(text.error().message));
  auto secret = stmt->get_int(1);
  if (!secret) return std::unexpected(HostError::storage(secret.error().message));
  return TextClip{text->value_or(""), *secret != 0};
}

}  // namespace

std::string_view log_text(PressOutcome outcome) {
  switch (outcome) {
    case PressOutcome::Pasted:
      return "Pasted";
    case PressOutcome::Copied:
      return "Copied";
    case PressOutcome::Nothing:
      return "Nothing";
    case PressOutcome::Expired:
      return "Expired";
  }
  return "Nothing";
}

std::string_view wire_text(PressOutcome outcome) {
  switch (outcome) {
    case PressOutcome::Pasted:
      return "pasted";
    case PressOutcome::Copied:
      return "copied";
    case PressOutcome::Nothing:
      return "nothing";
    case PressOutcome::Expired:
      return "expired";
  }
  return "nothing";
}

// The views returned point at string literals, so they outlive the value passed in. Names are
// matched exactly, and a missing setting or a value that is no string gives the line feed.
std::string_view separator_for(const json::Value& value) {
  if (!value.is_string()) return "\n";
  const std::string& v = value.as_string();
  if (v == "blankLine") return "\n\n";
  if (v == "space") return " ";
  if (v == "commaSpace") return ", ";
  if (v == "tab") return "\t";
  return "\n";
}

// With ", " the texts "a\r\n" and "b\n" give "a, b\n". Only one break is removed: "a\n\n" and "b"
// joined by a line feed give "a\n\nb". No texts give an empty string.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string_view text = texts[i];
    if (i + 1 == texts.size()) {
      out += text;
      break;
    }
    // CR LF has to be tested first, since such a text also ends with LF and would otherwise keep a
    // stray CR.
    if (text.ends_with("\r\n")) {
      text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
      text.remove_suffix(1);
    }
    out += text;
    out += separator;
  }
  return out;
}

bool wait_for_keys(shell::App& app, PasteStackService& service, PressClock::time_point started) {
  const PressTiming timing = timing_of(app);
  auto keyboard = stack_keyboard(app);
  for (;;) {
    bool held = true;
    // While the chord is flagged as held the keyboard is not asked. After that the chord's own key
    // is checked, then Shift and Alt; other modifiers do not delay the press. Without a keyboard
    // the flag alone decides.
    if (!service.chord_held.load()) {
      const auto key = service.chord_key();
      if (key && keyboard && keyboard->key_down(*key)) {
        held = true;
      } else if (keyboard) {
        const auto mods = keyboard->held_modifiers();
        held = mods.shift || mods.alt;
      } else {
        held = false;
      }
    }
    if (!held) return false;
    // Tested after the keys, so a press that is past the cap still goes ahead if they are up. With
    // a 10 s cap, a press whose turn comes after 12 s expires on the first pass only if something
    // is held.
    if (press_now(timing) - started >= timing.cap) {
      LOG_INFO(kLogTarget, "paste_stack.wait-expired cap_ms={}", timing.cap.count());
      return true;
    }
    press_sleep(timing, timing.poll);
  }
}

// The services are looked up once, here; a missing one is reported as an error when the writer is
// called, not when it is made.
RowWriter row_writer(shell::App& app) {
  auto db = app.try_state<db::Db>();
  auto suppression = app.try_state<Locked<suppression::SuppressionBuffer>>();
  auto writer = app.try_state<clipboard::ClipboardWriter>();
  return [handle = app.handle(), db, suppression, writer](std::string_view item_id) -> std::expected<void, HostError> {
    if (!db || !suppression || !writer) return std::unexpected(HostError::internal("paste services not managed"));
    auto dir = paths::data_dir(*handle);
    if (!dir) return std::unexpected(dir.error());
    // Cleared before the write so that a failed write leaves no cursor naming an item that may not
    // be on the clipboard.
    settings::clear_clipboard_cursor(db->write);
    auto written = paste::write_item_suppressed(*db->reader2, *dir, *suppression, *writer, item_id, false);
    if (!written) return written;
    settings::set_clipboard_cursor(db->write, item_id);
    return {};
  };
}

PressHandle spawn_press(PressContext context, PressBody body) {
  // The body needs a mutable context while the lambda's call operator is const, hence the shared
  // pointer. It also keeps the ticket alive as long as the task.
  auto shared = std::make_shared<PressContext>(std::move(context));
  return async_runtime().spawn_blocking([shared, body = std::move(body)]() -> PressResult {
    PressResult result = body(*shared);
    const auto timing = timing_of(*shared->app);
    const auto now = press_now(timing);
    // A driven clock may read earlier than the start; the time logged is then 0 and not negative.
    const auto took = now < shared->started
                          ? 0
                          : std::chrono::duration_cast<std::chrono::milliseconds>(now - shared->started).count();
    if (result) {
      LOG_INFO(kLogTarget, "paste_stack.press pick={} outcome={} took_ms={}", shared->pick, log_text(*result), took);
    } else {
      LOG_WARN(kLogTarget, "paste_stack.press failed code={}", result.error().code());
    }
    return result;
  });
}

namespace {

PressHandle start_with(const shell::AppHandle& app, std::string_view pick, std::optional<std::string> slot,
                       PressBody body) {
  auto service = app->try_state<PasteStackService>();
  if (!service) {
    return async_runtime().spawn_blocking([]() -> PressResult { return PressOutcome::Nothing; });
  }
  auto ticket = std::make_shared<Ticket>(service->line()->draw_ticket());
  // Taken before the task is queued, so time spent waiting for the pool and for earlier presses
  // counts towards the cap.
  const auto started = press_now(timing_of(*app));
  return spawn_press(PressContext{app, service, std::move(ticket), started, pick, std::move(slot)}, std::move(body));
}

}  // namespace

PressHandle start_paste(const shell::AppHandle& app, std::optional<std::string> slot) {
  // Chosen before the slot is moved from. The context stores only a view, which is enough because
  // both texts are literals.
  const std::string_view pick = slot ? "slot" : "next";
  return start_with(app, pick, std::move(slot), &press_one);
}

PressHandle start_paste_all(const shell::AppHandle& app) {
  return start_with(app, "all", std::nullopt, &run_paste_all);
}

PressResult press_one(PressContext& c) {
  shell::App& app = *c.app;
  auto write = row_writer(app);
  Turn turn = c.ticket->wait_turn();
  // Nothing has been picked, written or marked yet, so an expired press leaves the stack and the
  // clipboard as they were.
  if (wait_for_keys(app, *c.service, c.started)) return PressOutcome::Expired;
  std::optional<Entry> picked;
  {
    const PasteStackState state = c.service->snapshot();
    if (!state.open) return PressOutcome::Nothing;
    for (const auto& entry : state.entries) {
      // A chosen slot is taken even when it was pasted before. Without one the first unpasted
      // entry wins: with A and B waiting, two quick presses take A and then B, because A is marked
      // before the second gets its turn.
      if (c.slot ? entry.slot_id == *c.slot : !entry.pasted) {
        picked = entry;
        break;
      }
    }
  }
  if (!picked) return PressOutcome::Nothing;
  const bool trusted = recheck_trust(app);
  if (auto written = write(picked->item_id); !written) {
    // An entry whose item no longer exists is removed, or every later "next" press would stop at
    // it. After other errors it stays unpasted and can be tried again.
    if (written.error().kind() == HostError::Kind::NotFound) c.service->remove(picked->slot_id);
    return std::unexpected(written.error());
  }
  const std::vector<std::string> slots{picked->slot_id};
  // Marked once the clipboard holds the item and before the chord, so an entry that ends up only
  // copied counts as used too.
  c.service->mark_all_pasted(slots);
  return hand_back_and_post(c, trusted);
}

PressResult run_paste_all(PressContext& c) {
  shell::App& app = *c.app;
  auto db = app.try_state<db::Db>();
  auto backend = app.try_state<backend::Backend>();
  auto settings = app.try_state<settings::SettingsStore>();
  if (!db || !backend) return std::unexpected(HostError::internal("paste services not managed"));
  // Read before the wait for the turn; a change of the setting during that wait does not affect
  // this press.
  const std::string separator(separator_for(settings ? settings->get(kSeparatorKey) : json::Value()));
  auto write = row_writer(app);
  Turn turn = c.ticket->wait_turn();
  if (wait_for_keys(app, *c.service, c.started)) return PressOutcome::Expired;
  const PasteStackState state = c.service->snapshot();
  if (!state.open) return PressOutcome::Nothing;
  std::vector<Entry> wanted;
  for (const auto& entry : state.entries)
    if (!entry.pasted) wanted.push_back(entry);
  if (wanted.empty()) return PressOutcome::Nothing;

  std::map<std::string, TextClip, std::less<>> clips;
  for (const auto& entry : wanted) {
    // An item stacked twice is read once, but its text still appears twice in the result, as parts
    // are gathered per entry.
    if (clips.contains(entry.item_id)) continue;
    auto clip = read_text_clip(*db, entry.item_id);
    if (!clip) return std::unexpected(clip.error());
    if (*clip) clips.emplace(entry.item_id, std::move(**clip));
  }
  // Points into `wanted`, which must not change from here on. Entries without a text clip are left
  // out and stay unpasted: of text, image, text, the two texts are joined and the image waits.
  std::vector<const Entry*> parts;
  for (const auto& entry : wanted)
    if (clips.contains(entry.item_id)) parts.push_back(&entry);
  if (parts.empty()) return PressOutcome::Nothing;

  std::string chosen;
  // A single text is written as its own stored item, with no new item inserted and no separator
  // used.
  if (parts.size() == 1) {
    chosen = parts.front()->item_id;
  } else {
    std::vector<std::string> texts;
    bool secret = false;
    for (const Entry* part : parts) {
      const TextClip& clip = clips.find(part->item_id)->second;
      texts.push_back(clip.text);
      // One secret part makes the whole joined item secret.
      secret = secret || clip.secret;
    }
    auto inserted = backend->insert_text(join_texts(texts, separator), secret);
    if (!inserted) return std::unexpected(inserted.error());
    chosen = std::move(*inserted);
  }
  const bool trusted = recheck_trust(app);
  if (auto written = write(chosen); !written) return std::unexpected(written.error());
  // Only the entries that went into the paste are marked, and only after the write succeeded.
  std::vector<std::string> slots;
  for (const Entry* part : parts) slots.push_back(part->slot_id);
  c.service->mark_all_pasted(slots);
  return hand_back_and_post(c, trusted);
}

}  // namespace tervo::paste_stack
