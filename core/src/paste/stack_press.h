// The presses of the paste stack: one entry (a chosen slot, or the next
// unpasted one) or every unpasted text joined into one paste. Each press
// draws a ticket from the stack's press line, runs on the blocking pool,
// waits for its turn and for the user's keys, writes the item to the
// clipboard, marks its entries, hands the focus back and posts the paste
// chord. Presses never overlap and keep the order they were started in.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/services/async_runtime.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::paste_stack {

enum class PressOutcome { Pasted, Copied, Nothing, Expired };
// "Pasted", ... in log lines; "pasted", ... as answers.
std::string_view log_text(PressOutcome outcome);
std::string_view wire_text(PressOutcome outcome);

using PressResult = std::expected<PressOutcome, HostError>;
using PressHandle = JoinHandle<PressResult>;
using PressClock = std::chrono::steady_clock;

// How long presses wait for keys and pause after a posted chord, and the
// clock they read; registered by tests that drive the timing.
struct PressTiming {
  std::chrono::milliseconds cap{10000};
  std::chrono::milliseconds poll{5};
  std::chrono::milliseconds after_post{150};
  std::function<PressClock::time_point()> now;           // none: the steady clock
  std::function<void(std::chrono::milliseconds)> sleep;  // none: the thread sleeps
};

// What a press body is handed.
struct PressContext {
  shell::AppHandle app;
  std::shared_ptr<PasteStackService> service;
  std::shared_ptr<Ticket> ticket;
  PressClock::time_point started;
  std::string_view pick;  // "slot", "next" or "all"
  std::optional<std::string> slot;
};
using PressBody = std::function<PressResult(PressContext&)>;

// Runs the body on the blocking pool; a task that never runs gives its
// ticket up with it.
PressHandle spawn_press(PressContext context, PressBody body);

// Draws a ticket and starts the press of one entry ("slot" with a slot id,
// "next" without); does not wait. Without a stack service the press answers
// "nothing".
PressHandle start_paste(const shell::AppHandle& app, std::optional<std::string> slot);
// Draws a ticket and starts paste-all ("all").
PressHandle start_paste_all(const shell::AppHandle& app);

// The two bodies.
PressResult press_one(PressContext& context);
PressResult run_paste_all(PressContext& context);

// Waits until the paste-next chord is up and neither Shift nor Alt is held,
// at most until `cap` after `started`; true when that expired.
bool wait_for_keys(shell::App& app, PasteStackService& service, PressClock::time_point started);

// Writes one stored item with all its flavours to the clipboard, the
// clipboard cursor cleared first and set to the item after a success.
using RowWriter = std::function<std::expected<void, HostError>(std::string_view item_id)>;
RowWriter row_writer(shell::App& app);

// The separator a value of `pasteStack.separator` stands for; a line feed
// for anything unknown.
std::string_view separator_for(const json::Value& value);
// The texts joined: every text but the last loses one trailing line break
// (CR LF, else LF) before the separator; the last stays whole.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tervo::paste_stack
