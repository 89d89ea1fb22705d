/*
 * Puts stored history items back on the clipboard. write_item_suppressed loads an item from the
 * database and picks a writer by its kind: text, image, files or a bundle of pasteboard flavours.
 * Each writer first records what it is about to write in the shared suppression buffer and only
 * then calls the ClipboardWriter, so the record exists before the new content can be noticed.
 * Database locks cover the queries alone and are released before blobs are read. present_within
 * bounds a file check that could hang by running it on a detached thread.
 */
#include "core/src/paste/paste.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/src/capture/pboard.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/history/storage.h"
#include "core/src/util/json_decode.h"
#include "core/src/util/utf8.h"
#include "platform/common/file_url.h"

namespace tervo::paste {

namespace {

constexpr const char* kPasteLog = "tervo_lib::paste";

using platform::Bytes;
using platform::Flavour;
using Suppression = Locked<suppression::SuppressionBuffer>;

HostError write_failed(const std::string& reason) {
  return HostError::action_failed("clipboard write failed: " + reason);
}

// A stored blob, never read through a link in its place (dropped unread).
std::expected<Bytes, std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = no_follow::read_bytes(path);
  if (!bytes) return std::unexpected(bytes.error().message);
  return std::move(*bytes);
}

// A path holding a NUL names no file: the system would look up only the part
// before it.
bool stat_ok(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  // stat follows links, so a link whose destination is gone counts as missing, as does a path that
  // may not be searched.
  return ::stat(path.c_str(), &st) == 0;
}

// The stored blob of an item's image_path; none on any failure on the way.
std::optional<Bytes> preview_bytes(db::SharedConnection& conn, const std::filesystem::path& data_dir,
                                   std::string_view id) {
  std::optional<std::string> stored;
  {
    auto guard = conn.lock();
    auto path = storage::image_path_for(*guard, id);
    // Two levels are tested: a failed query, and an item with no stored image path. Both simply
    // mean no preview.
    if (!path || !*path) return std::nullopt;
    stored = **path;
  }
  auto file = paths::blob_file(data_dir, *stored);
  if (!file) return std::nullopt;
  auto bytes = read_whole(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, HostError> write_image_item(db::SharedConnection& conn, const std::filesystem::path& data_dir,
                                                Suppression& suppression, clipboard::ClipboardWriter& writer,
                                                std::string_view id, const std::optional<std::string>& file_path) {
  std::optional<std::filesystem::path> file;
  {
    auto guard = conn.lock();
    auto stored = storage::image_path_for(*guard, id);
    if (!stored) return std::unexpected(stored.error());
    // Only the path is worked out under the lock; the blob itself is read after the block, so a
    // large image does not hold up other users of the connection.
    if (*stored) file = paths::blob_file(data_dir, **stored);
  }
  if (!file)
    return std::unexpected(
        HostError::not_found(fmt::format("image blob for item {} not found", json_decode::short_prefix(id))));
  auto bytes = read_whole(*file);
  if (!bytes) {
    return std::unexpected(
        HostError::not_found(fmt::format("image blob file missing for item {}: {}", id, bytes.error())));
  }
  std::optional<std::string> url;
  // The link to the original file is optional. If the file is missing or the check is too slow to
  // answer, the image is written without it instead of failing the paste.
  if (file_path && present_within(*file_path)) url = platform::path_to_file_url(*file_path);
  LOG_DEBUG(kPasteLog, "paste.image file={} linked={}", file_path.has_value(), url.has_value());
  lock_suppression(suppression)->stamp_image(*bytes);
  std::expected<void, std::string> written;
  if (!url) {
    written = writer.write_image(*bytes);
  } else {
    // With a link, both flavours go out in one write, so the receiving application can choose the
    // picture or the file. The stamp above covers the image bytes alone.
    const std::vector<Flavour> bundle{{std::string(platform::kTypePng), *bytes},
                                      {std::string(platform::kTypeFileUrl), Bytes(url->begin(), url->end())}};
    written = writer.write_bundle(bundle);
  }
  if (!written) return std::unexpected(write_failed(written.error()));
  return {};
}

std::expected<void, HostError> write_object_item(db::SharedConnection& conn, const std::filesystem::path& data_dir,
                                                 Suppression& suppression, clipboard::ClipboardWriter& writer,
                                                 std::string_view id, bool has_preview, bool plain) {
  std::optional<Bytes> preview;
  // preview_bytes locks the connection itself, so it is called outside the block below that holds
  // the same lock.
  if (has_preview) preview = preview_bytes(conn, data_dir, id);
  // A plain paste of an object becomes just its picture. If the preview is absent or unreadable,
  // even a plain paste falls through to the full bundle.
  if (plain && preview) {
    lock_suppression(suppression)->push(::tervo::suppression::image_key(*preview));
    if (auto written = writer.write_image(*preview); !written) return std::unexpected(write_failed(written.error()));
    return {};
  }
  std::optional<std::filesystem::path> file;
  {
    auto guard = conn.lock();
    auto row = storage::row_for_id(*guard, "SELECT pboard_path FROM items WHERE id = ?", id);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto stored = (*row)->get_optional_text(0);
      if (!stored) return std::unexpected(sqlite::to_host_error(stored.error()));
      // A missing row and a NULL path both leave the file empty and end in the same not-found
      // error, while a failed query or column read keeps its own error.
      if (*stored) file = paths::blob_file(data_dir, **stored);
    }
  }
  if (!file)
    return std::unexpected(
        HostError::not_found(fmt::format("pboard bundle for item {} not found", json_decode::short_prefix(id))));
  auto entries = pboard::read_pboard_blob(*file);
  if (!entries) return std::unexpected(entries.error());
  {
    auto guard = lock_suppression(suppression);
    guard->stamp_bundle(*entries);
    // A bundle that carries usable plain text is stamped a second time as text, under the same
    // guard, so both stamps go in together.
    if (auto text = replayed_as_text(*entries)) guard->stamp_text(*text);
  }
  // Added after the stamps, which therefore describe the bundle as it was stored, without the
  // extra picture.
  if (preview) entries->push_back({std::string(platform::kTypePng), std::move(*preview)});
  if (auto written = writer.write_bundle(*entries); !written) return std::unexpected(write_failed(written.error()));
  return {};
}

}  // namespace

// At most four probes may be in flight; the count starts at zero and is shared by the calls that
// use this gate.
ProbeGate PASTE_PROBE_GATE{"tervo-paste-stat", {0}, 4};

Locked<suppression::SuppressionBuffer>::Guard lock_suppression(Suppression& suppression) { return suppression.lock(); }

std::expected<void, HostError> write_text_suppressed(Suppression& suppression, clipboard::ClipboardWriter& writer,
                                                     std::string_view text, const std::optional<std::string>& html,
                                                     const std::optional<std::string>& rtf) {
  // The guard is a temporary that ends with this statement, so the buffer is not locked while the
  // writer runs.
  lock_suppression(suppression)->stamp_text(text);
  if (auto written = writer.write_text(text, html, rtf); !written)
    return std::unexpected(write_failed(written.error()));
  return {};
}

std::expected<void, HostError> write_files_suppressed(Suppression& suppression, clipboard::ClipboardWriter& writer,
                                                      std::span<const std::string> paths) {
  std::vector<std::string> kept;
  // Vanished files are dropped instead of failing the whole paste: of three paths with one
  // deleted, two are written.
  for (const auto& path : paths)
    if (stat_ok(path)) kept.push_back(path);
  LOG_DEBUG(kPasteLog, "paste.files kept={} of={}", kept.size(), paths.size());
  if (kept.empty()) return std::unexpected(HostError::not_found("none of the copied files is still there"));
  // The key is built from the kept paths, since those are what reaches the clipboard; a key over
  // the full list would not match after a file was dropped.
  lock_suppression(suppression)->push(::tervo::suppression::files_key(kept));
  if (auto written = writer.write_files(kept); !written) return std::unexpected(write_failed(written.error()));
  return {};
}

std::expected<void, HostError> write_item_suppressed(db::SharedConnection& conn, const std::filesystem::path& data_dir,
                                                     Suppression& suppression, clipboard::ClipboardWriter& writer,
                                                     std::string_view id, bool plain) {
  std::optional<dto::ClipboardItemDto> item;
  {
    auto guard = conn.lock();
    // Both reads give an empty item for an unknown id, which is told apart from a failed read
    // below.
    auto read = plain ? storage::get_without_alternates(*guard, id) : storage::get(*guard, id);
    if (!read) return std::unexpected(read.error());
    item = std::move(*read);
  }
  if (!item)
    return std::unexpected(HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(id))));
  return std::visit(
      [&](const auto& it) -> std::expected<void, HostError> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, dto::TextItem>) {
          std::optional<std::string> html, rtf;
          if (!plain && it.alternate_formats) {
            html = it.alternate_formats->html;
            rtf = it.alternate_formats->rtf;
          }
          return write_text_suppressed(suppression, writer, it.text, html, rtf);
        } else if constexpr (std::is_same_v<T, dto::ImageItem>) {
          return write_image_item(conn, data_dir, suppression, writer, id, it.file_path);
        } else if constexpr (std::is_same_v<T, dto::FilesItem>) {
          return write_files_suppressed(suppression, writer, it.paths);
        } else {
          // The remaining kind is the object item; its preview field only says whether loading the
          // picture is worth trying.
          return write_object_item(conn, data_dir, suppression, writer, id, it.preview.has_value(), plain);
        }
      },
      item->item);
}

std::optional<std::string> replayed_as_text(std::span<const Flavour> entries) {
  for (const auto& entry : entries) {
    if (entry.type != platform::kTypeString) continue;
    std::string text(entry.data.begin(), entry.data.end());
    // The first string flavour decides: if it is empty or not valid UTF-8 the answer is none, even
    // if another string flavour follows.
    if (text.empty() || !utf8::is_valid(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool present_within(const std::filesystem::path& path, std::chrono::milliseconds deadline, ProbeGate& gate) {
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t seen = gate.in_flight.load();
  do {
    if (seen >= gate.cap) return false;
  } while (!gate.in_flight.compare_exchange_weak(seen, seen + 1));

  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> answer;
  };
  // Shared ownership lets a probe that finishes after the deadline still store its answer once the
  // caller has left. The gate is captured by reference instead, so it must outlive its probes.
  auto channel = std::make_shared<Channel>();
  try {
    std::thread([channel, path, &gate] {
      pthread_setname_np(pthread_self(), gate.name);
      const bool present = stat_ok(path);
      {
        std::lock_guard lock(channel->mutex);
        channel->answer = present;
      }
      channel->cv.notify_all();
      // The slot is given back when stat returns, not when the caller stops waiting, so hung
      // probes keep counting against the cap.
      gate.in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread was started, so the slot taken above has to be returned here.
    gate.in_flight.fetch_sub(1);
    return false;
  }
  std::unique_lock lock(channel->mutex);
  // The deadline counts from entry, thread start included. The predicate covers an answer stored
  // before the wait begins and ignores spurious wake-ups; no answer in time reads as false,
  // meaning not confirmed rather than absent.
  channel->cv.wait_until(lock, start + deadline, [&] { return channel->answer.has_value(); });
  return channel->answer.value_or(false);
}

}  // namespace tervo::paste
