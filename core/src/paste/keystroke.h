// The end of a paste once the content is on the pasteboard: the stack panel
// gives up the keyboard, the focus goes back to the paste target, and the
// paste chord is posted there. The chord is posted only when the target
// holds the focus after the hand-back; otherwise the content stays on the
// pasteboard and the answer says so ("copied"), so a paste never lands in
// the wrong window.
//
// Everything here but resign_stack_key runs on worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/src/paste/frontmost.h"
#include "core/src/util/host_error.h"
#include "platform/include/input.h"
#include "shell/include/app.h"

namespace tervo::keystroke {

// Posting keystrokes into other applications takes the X server's XTEST
// extension; no setting grants it.
inline constexpr const char* kNoTrust = "the X server has no XTEST extension; the paste keystroke cannot be posted";
inline constexpr const char* kNotFocused = "the paste target did not take the focus back; the copy is on the clipboard";
inline constexpr const char* kTargetGone = "the paste target’s window has closed; the copy is on the clipboard";
inline constexpr const char* kNothingTaken =
    "the paste target took nothing from the clipboard; the copy is on the clipboard";
// How long, after the keystroke, the target has to ask for the content.
inline constexpr std::chrono::milliseconds kTakeWait{2000};

// How often the stack panel was asked to give up the keyboard.
extern std::atomic<std::uint64_t> KEY_RELEASES;

// Main thread: counts the request; when the "stack" panel holds the
// keyboard focus, it gives it up and the answer is true.
bool resign_stack_key(shell::App& app);

// Has the stack panel give up the keyboard (waiting up to 500 ms for the
// main thread, logging "paste_stack.resign-timed-out" when it does not
// answer), then hands the front back to a pending panel's target and waits
// until that target is in front (a panel gives up the keyboard on X11 only
// when another window takes it, so no pause is made after the resign). Answers
// the process the paste should land in: the hand-back's target, else the
// last front application once it is in front again (waited for up to
// 500 ms), else the front process when it is another one. A paste from the
// Smart Paste popup that was summoned over one of this program's own windows
// (the first-run window's try panel) goes back into that window once the
// popup's focus has left. A target that names its window is that window.
enum class From { Other, Popup };
std::optional<frontmost::Target> hand_back_key(shell::App& app, From from = From::Other);

// Pasted: the chord went to the target and the target took the content.
// Copied: the target is not in front, nothing posted. Gone: the target's
// window has closed, nothing posted. NothingTaken: the chord was posted
// but the target asked the pasteboard for no content within kTakeWait
// (the pasteboard can tell: Pasteboard::delivery_mark).
enum class Outcome { Pasted, Copied, Gone, NothingTaken };

// Posts the paste chord when `target` is in front (its very window when it
// names one; the platform posts the chord so that modifier keys the user
// still holds do not reach the target with it), then waits for the target
// to take the content; a target that is not in front (or none): Copied or
// Gone, nothing posted ("paste.keystroke-withheld"). Without the permission
// to post keystrokes: keystroke-failed (kNoTrust); a keystroke the platform
// refused: keystroke-failed with its text.
std::expected<Outcome, HostError> post_paste(shell::App& app, const std::optional<frontmost::Target>& target);

// The tray's paste-failure warning: the text and whether the permission is
// what is missing. The tray registers where it goes.
struct WarningSink {
  std::function<void(shell::App& app, std::string text, bool needs_permission)> set;
};
// "Last paste failed. The copy is on the clipboard; <keys> to paste manually."
std::string warning_text(platform::PasteKeys keys);
inline constexpr const char* kWarningPermission = "Can’t paste for you: this X server has no XTEST extension";
// Acts only on keystroke-failed: has the main thread raise the tray
// warning, naming the keystroke that pastes in `target` (the paste's
// target process; none: the active window), or the permission text when
// keystrokes cannot be posted at all.
void warn_if_keystroke_failed(shell::App& app, const std::expected<void, HostError>& result,
                              std::optional<std::int32_t> target = std::nullopt);

// The keystroke step of the paste commands: hand_back_key, then the chord;
// every outcome but Pasted becomes keystroke-failed (kNotFocused,
// kTargetGone, kNothingTaken): the copy is on the pasteboard. The warning
// follows every attempt.
std::expected<void, HostError> synth_with_warning(shell::App& app, From from = From::Other);

}  // namespace tervo::keystroke
