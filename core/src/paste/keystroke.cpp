/*
 * Carries out the keystroke step of a paste on a worker thread. synth_with_warning first calls
 * hand_back_key, which frees the keyboard from the stack panel and settles on a target, then
 * post_paste, which checks that this target really is in front, posts the chord and waits for the
 * content to be fetched. Outcomes other than Pasted turn into a keystroke-failed error, which also
 * raises the tray warning. The order matters: the front must be handed back before the check, and
 * the delivery mark taken before the chord.
 */
#include "core/src/paste/keystroke.h"

#include "base/log.h"
#include "core/src/paste/activation.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/smart_paste.h"

namespace tervo::keystroke {

std::atomic<std::uint64_t> KEY_RELEASES{0};

namespace {

constexpr const char* kStackTarget = "tervo_lib::paste_stack";
constexpr const char* kPasteTarget = "tervo_lib::paste";

std::shared_ptr<platform::Keyboard> keyboard_of(shell::App& app) {
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop ? desktop->keyboard : nullptr;
}

bool can_post(shell::App& app) {
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop && desktop->can_post();
}

std::shared_ptr<platform::Pasteboard> pasteboard_of(shell::App& app) {
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop ? desktop->pasteboard : nullptr;
}

// Waits up to kTakeWait for the target to take content posted after `mark`.
bool taken_since(platform::Pasteboard& pasteboard, std::uint64_t mark, const frontmost::Target& target) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The pasteboard is asked before the clock is read, so a delivery that arrives during the last
    // sleep still counts even when the wait has just run out.
    if (pasteboard.delivered_since(mark, target.pid, target.window)) return true;
    if (std::chrono::steady_clock::now() - start > kTakeWait) return false;
    std::this_thread::sleep_for(frontmost::kPoll);
  }
}

}  // namespace

bool resign_stack_key(shell::App& app) {
  // Counted even when the panel is absent or not key: a click hand-back compares this counter with
  // its earlier value and leaves the stack panel without the keyboard if a paste asked for it
  // meanwhile.
  KEY_RELEASES.fetch_add(1);
  auto panel = app.panels().get("stack");
  if (!panel || !panel->is_key()) return false;
  panel->resign_key();
  return true;
}

std::optional<frontmost::Target> hand_back_key(shell::App& app, From from) {
  // This tests whether an answer came, not the bool inside it: a panel that did not hold the
  // keyboard answers false and the paste carries on. Without an answer, a main loop that no longer
  // takes work ends the attempt, while one that is merely slow is logged and passed over.
  if (!frontmost::on_main(app, [handle = app.handle()] { return resign_stack_key(*handle); })) {
    if (!frontmost::main_thread_alive(app)) return std::nullopt;
    LOG_WARN(kStackTarget, "paste_stack.resign-timed-out");
  }
  if (auto handed = activation::give_front_to(app)) return handed;
  const std::int32_t self = frontmost::own_pid(app);
  if (from == From::Popup) {
    auto session = app.try_state<smart_paste::PopupSession>();
    if (session && session->target_pid() == self) {
      // The popup is hidden by now; the window it was summoned over takes the focus back.
      if (frontmost::front_pid(app) == self ||
          frontmost::wait_for(app, [&app, self] { return frontmost::front_pid(app) == self; })) {
        // No window is named, so post_paste accepts whichever window of this process is in front.
        return frontmost::Target{self, std::nullopt};
      }
      return std::nullopt;
    }
  }
  std::optional<frontmost::Target> last;
  if (auto record = app.try_state<frontmost::LastFrontmost>()) last = record->target();
  if (from == From::Popup) {
    // The popup's paste goes where its summon was made, never elsewhere.
    if (auto aimed = activation::target_for(app, activation::Panel::Popup)) last = aimed;
  }
  // A target with an unknown pid compares unequal to our own and is accepted, which keeps
  // window-only targets usable.
  if (last && last->pid != self) {
    // A dismissal's refocus may still be on its way.
    if (!frontmost::is_front(app, *last)) {
      (void)frontmost::wait_for(app, [&app, last = *last] { return frontmost::is_front(app, last); });
    }
    // Returned even if the wait ran out; post_paste tests the front again and withholds the chord
    // when the target is still not there.
    return last;
  }
  auto front = frontmost::front_pid(app);
  // Last resort when no usable target was recorded: whatever is in front now, provided it is not
  // this process.
  if (front && *front != self) return frontmost::Target{front, frontmost::front_window(app)};
  return std::nullopt;
}

std::expected<Outcome, HostError> post_paste(shell::App& app, const std::optional<frontmost::Target>& target) {
  auto keyboard = keyboard_of(app);
  if (!keyboard || !can_post(app)) return std::unexpected(HostError::keystroke_failed(kNoTrust));
  if (!target || !frontmost::is_front(app, *target)) {
    // Without a target nothing can be gone, so that case ends as Copied.
    const bool gone = target && frontmost::window_gone(app, *target);
    const frontmost::Target front{frontmost::front_pid(app), frontmost::front_window(app)};
    LOG_INFO(kPasteTarget, "paste.keystroke-withheld target=[{}] front=[{}] gone={}", frontmost::target_text(target),
             frontmost::target_text(front), gone);
    return gone ? Outcome::Gone : Outcome::Copied;
  }
  // The mark before the chord: what the target asks for after it counts.
  auto pasteboard = pasteboard_of(app);
  const auto mark = pasteboard ? pasteboard->delivery_mark() : std::nullopt;
  if (auto posted = keyboard->post_paste(); !posted) {
    return std::unexpected(HostError::keystroke_failed("paste keystroke failed: " + posted.error()));
  }
  // With no pasteboard service, or one that gives no mark, delivery cannot be observed, and a
  // posted chord counts as Pasted without waiting.
  if (mark && !taken_since(*pasteboard, *mark, *target)) {
    LOG_INFO(kPasteTarget, "paste.nothing-taken target=[{}] waited_ms={}", frontmost::target_text(target),
             kTakeWait.count());
    return Outcome::NothingTaken;
  }
  return Outcome::Pasted;
}

std::string warning_text(platform::PasteKeys keys) {
  return fmt::format("Last paste failed. The copy is on the clipboard; {} to paste manually.",
                     platform::paste_keys_text(keys));
}

void warn_if_keystroke_failed(shell::App& app, const std::expected<void, HostError>& result,
                              std::optional<std::int32_t> target) {
  if (result || result.error().kind() != HostError::Kind::KeystrokeFailed) return;
  auto sink = app.try_state<WarningSink>();
  if (!sink || !sink->set) return;
  const bool trusted = can_post(app);
  std::string text = kWarningPermission;
  // can_post is true only when a keyboard is registered, which is what allows the dereference
  // here.
  if (trusted) text = warning_text(keyboard_of(app)->paste_keys(target));
  (void)app.run_on_main_thread(
      [sink, handle = app.handle(), text = std::move(text), trusted] { sink->set(*handle, text, !trusted); });
}

std::expected<void, HostError> synth_with_warning(shell::App& app, From from) {
  const auto target = hand_back_key(app, from);
  // An empty target is passed on deliberately: post_paste checks the ability to post first, so a
  // missing permission is reported ahead of a missing target.
  auto posted = post_paste(app, target);
  std::expected<void, HostError> result;
  if (!posted) {
    result = std::unexpected(posted.error());
  } else if (*posted == Outcome::Copied) {
    result = std::unexpected(HostError::keystroke_failed(kNotFocused));
  } else if (*posted == Outcome::Gone) {
    result = std::unexpected(HostError::keystroke_failed(kTargetGone));
  } else if (*posted == Outcome::NothingTaken) {
    result = std::unexpected(HostError::keystroke_failed(kNothingTaken));
  }
  warn_if_keystroke_failed(app, result, target ? target->pid : std::nullopt);
  return result;
}

}  // namespace tervo::keystroke
