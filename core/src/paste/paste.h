// The program's own pasteboard writes: a stored item by its id, a text with
// its HTML and RTF alternatives, or a list of files. Each write first stamps
// the suppression buffer with the key the watcher will compute for what it is
// about to see, so the watcher drops the change instead of recording it
// again; then it writes through the clipboard writer.
//
// Callers clear the clipboard cursor before a write and, after a successful
// item write, set it to the item's id. These functions block (database,
// files, pasteboard): they run off the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/capture/clipboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/database/db.h"
#include "core/src/util/host_error.h"

namespace tervo::paste {

// The bound of the presence check of an image's source file.
inline constexpr std::chrono::milliseconds kPresenceDeadline{500};

// The gate of the presence checks: at most `cap` worker threads at once.
struct ProbeGate {
  const char* name;
  std::atomic<std::uint32_t> in_flight{0};
  std::uint32_t cap;
};
extern ProbeGate PASTE_PROBE_GATE;  // "tervo-paste-stat", cap 4

// The held suppression lock.
Locked<suppression::SuppressionBuffer>::Guard lock_suppression(Locked<suppression::SuppressionBuffer>& suppression);

// Stamps "text:<text>", then writes the text with its alternatives; a
// writer failure is action-failed "clipboard write failed: <reason>".
std::expected<void, HostError> write_text_suppressed(Locked<suppression::SuppressionBuffer>& suppression,
                                                     clipboard::ClipboardWriter& writer, std::string_view text,
                                                     const std::optional<std::string>& html,
                                                     const std::optional<std::string>& rtf);

// Keeps, in order, the paths whose metadata can be read; none kept is
// not-found "none of the copied files is still there" (nothing stamped or
// written); else stamps files_key of the kept paths and writes them.
std::expected<void, HostError> write_files_suppressed(Locked<suppression::SuppressionBuffer>& suppression,
                                                      clipboard::ClipboardWriter& writer,
                                                      std::span<const std::string> paths);

// Reads the item on `conn` (without its HTML and RTF with `plain`) and
// writes it by kind: a text with its alternatives; an image as its blob
// (with its source file's URL when that file is still there); a file list;
// an object as its stored flavours (with its preview picture appended), or
// with `plain` as its preview picture alone.
std::expected<void, HostError> write_item_suppressed(db::SharedConnection& conn, const std::filesystem::path& data_dir,
                                                     Locked<suppression::SuppressionBuffer>& suppression,
                                                     clipboard::ClipboardWriter& writer, std::string_view id,
                                                     bool plain);

// The text a flavour list offers as plain UTF-8 text: the first
// "public.utf8-plain-text" entry when it is valid UTF-8 and not empty.
std::optional<std::string> replayed_as_text(std::span<const platform::Flavour> entries);

// Whether the path's metadata can be read, asked on a worker thread of the
// gate and awaited until `deadline` after the call; a full gate, a thread
// that cannot start or no answer in time all count as absent.
bool present_within(const std::filesystem::path& path, std::chrono::milliseconds deadline = kPresenceDeadline,
                    ProbeGate& gate = PASTE_PROBE_GATE);

}  // namespace tervo::paste
