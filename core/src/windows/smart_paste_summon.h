// The Smart Paste summon: one popup per press of its shortcut. The press
// captures the target window and numbers the summon; the summon picks the
// item (the program's own last clipboard write, else the newest copy),
// asks the actions for their offer against the target, adds what an
// earlier popup left to restore, and hands the payload to the main thread,
// which sends it to the page (or parks it until the page is ready), places
// the popup over the target window and shows it on a later turn. A newer
// press supersedes an older summon at every step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/src/history/dto.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/windows/placement.h"
#include "shell/include/app.h"

namespace tervo::smart_paste {

// The popup's size in points.
inline constexpr double kPopupWidth = 480;
inline constexpr double kPopupHeight = 428;

// The press of the shortcut (main thread), once capture is known not to be
// paused: a shown popup is dismissed (keeping its state); a summon being
// prepared is cancelled; otherwise a new summon starts on the blocking pool.
void on_press(shell::App& app);

// The summon task (blocking pool).
void show_smart_paste(const shell::AppHandle& app, std::uint64_t seq, std::optional<dto::RawWindowInfo> target,
                      std::optional<placement::Frame> frame);

// Posts the delivery step to the main thread; a post that fails clears the
// summon's in-flight mark and drops the payload.
void queue_delivery(const shell::AppHandle& app, std::uint64_t seq, SummonPayload payload,
                    std::optional<dto::RawWindowInfo> target, std::optional<placement::Frame> frame);

// "smart-paste:dismissed" {"summonSeq"} while the popup window exists.
void emit_dismiss(shell::App& app, std::uint64_t seq);

// Where the popup's top-left corner goes, in points: centred on the target
// frame inside its screen's work area ("window"), or centred in that work
// area ("screen"); in the work area under the pointer without a frame or
// when the frame's centre lies on no screen. None without any monitor.
std::optional<shell::LogicalPosition> popup_point(std::span<const shell::Monitor> monitors,
                                                  const std::optional<shell::Monitor>& under_pointer,
                                                  const std::optional<shell::Monitor>& primary,
                                                  const std::optional<placement::Frame>& target,
                                                  std::string_view placement_setting);

// smart_paste_notify_ready: the page is ready; the payload parked for it
// (taken, so a second call answers null).
json::Value notify_ready(PopupReadiness& readiness);

}  // namespace tervo::smart_paste
