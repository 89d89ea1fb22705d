/*
 * Answers a preview request for a history item by reading its row, inspecting its paths within a
 * time budget, and turning each result into an entry for the page. Both commands check the id,
 * gather their parts from the app's state and then run on the blocking pool. The plain look falls
 * back to image items and writes nothing to the database, while the Load records a grant for
 * pictures and stores newly read inodes. The Load takes the grants' epoch before it looks and
 * hands it back when it records the grant, so that order must hold. Database locks cover only the
 * queries, not the inspection of paths.
 */
#include "core/src/ipc/file_preview_commands.h"

#include <algorithm>
#include <string_view>

#include "base/log.h"
#include "core/src/files/volume_kind.h"
#include "core/src/history/storage.h"
#include "core/src/ipc/commands.h"
#include "core/src/previews/protocol.h"
#include "engine/src/core/offsets.h"
#include "engine/src/engine.h"

namespace tervo::commands {

namespace {

constexpr const char* kFilePreviewLog = "tervo_lib::file_preview";
constexpr const char* kFilePreviewCommandsLog = "tervo_lib::commands";

using PreviewClock = std::chrono::steady_clock;

std::int64_t preview_ms_since(PreviewClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(PreviewClock::now() - start).count();
}

// The load number is a path segment of its own and is left out when there is none, not written as
// 0. Id "a1", index 0, a single path, version "7" and load 3 end in a1/0/lg/3?v=7; without a load
// they end in a1/0/lg?v=7.
std::string preview_picture_url(std::string_view id, std::size_t index, bool single, std::string_view version,
                                std::optional<std::uint64_t> load_number) {
  std::string url = fmt::format("tervo://file-preview/{}/{}/{}", id, index, single ? "lg" : "sm");
  if (load_number) url += fmt::format("/{}", *load_number);
  return url + fmt::format("?v={}", version);
}

// The row of a files item and the look at its first paths.
struct FilesLook {
  storage::FilesRow row;
  // Number of paths looked at, which can be smaller than row.paths.size(): an item with 15 paths
  // has a count of 12.
  std::size_t count = 0;
  std::string_view outcome;
  // Holds exactly `count` slots; an empty one means that no result came for that path.
  std::vector<std::optional<file_preview::Inspected>> results;
  PreviewClock::time_point started;
};

// Takes the row by value because the look keeps it: the caller must read what it needs from the
// row before moving it in. The clock starts before the paths are copied, so the logged time covers
// the whole look.
FilesLook look_at_files(const FilePreviewParts& parts, storage::FilesRow row, file_preview::LookFlags flags,
                        std::chrono::milliseconds budget) {
  FilesLook look;
  look.started = PreviewClock::now();
  look.count = std::min(row.paths.size(), kMaxPreviewEntries);
  std::vector<file_preview::PreviewPath> paths;
  paths.reserve(look.count);
  for (std::size_t i = 0; i < look.count; ++i) {
    // The identity list may be shorter than the path list, so a path beyond its end goes in
    // without an identity.
    paths.push_back({row.paths[i], i < row.identities.size() ? row.identities[i] : std::nullopt});
  }
  // The gate is dereferenced here, so parts.gate must not be null.
  auto collected = file_preview::collect(
      file_preview::preview_with(std::move(paths), flags, parts.probes, parts.startup_device(), *parts.gate), budget);
  look.outcome = collected.outcome;
  look.results = std::move(collected.results);
  // Makes results[i] valid for each i below count, however many results came back. If 5 of 12
  // arrived, the other 7 become empty and are shown as unavailable.
  look.results.resize(look.count);
  // The row is moved last, since the loop above still reads its paths and identities.
  look.row = std::move(row);
  return look;
}

// The entry the page shows for one result; a picture gets its reference.
dto::FilePreviewEntry make_preview_entry(const FilePreviewParts& parts, const storage::FilesRow& row,
                                         const std::string& id, std::size_t index, bool single,
                                         const std::optional<file_preview::Inspected>& result,
                                         std::optional<std::uint64_t> load_number) {
  namespace f = file_preview::facts;
  namespace e = dto::file_preview;
  std::string name = file_preview::entry_name(row.paths[index]);
  // A missing result gives the same entry as facts that match none of the kinds below.
  if (!result) return e::Unavailable{std::move(name)};
  const auto& facts = result->facts;
  if (const auto* text = std::get_if<f::Text>(&facts)) {
    e::Text entry{std::move(name), text->size, text->excerpt, text->cut, json::Array{}, {}};
    // Without a classifier the text is still shown, with its formats and entities left empty.
    if (parts.classify) {
      // The classifier also sees the text just after the excerpt, so something that runs across
      // the cut is not judged by its first half alone. The entities are then clipped to the
      // excerpt's size, because the page gets no text beyond it.
      auto classification = parts.classify(text->excerpt + text->look_ahead, row.source);
      entry.formats = engine::format_signals_to_json(classification.formats);
      auto clipped = file_preview::clip_entities(std::move(classification.entities), text->excerpt.size());
      // Offsets are converted against the excerpt alone, so the clipping has to come first. In "é
      // x" the x is at byte 3 but at UTF-16 unit 2.
      entry.entities = engine::entities_with_utf16_offsets(clipped, text->excerpt);
    }
    return entry;
  }
  if (const auto* file = std::get_if<f::File>(&facts)) return e::File{std::move(name), file->size, std::nullopt};
  if (const auto* picture = std::get_if<f::Picture>(&facts)) {
    return e::File{std::move(name), picture->size,
                   preview_picture_url(id, index, single, picture->version, load_number)};
  }
  if (std::holds_alternative<f::Folder>(facts)) return e::Folder{std::move(name)};
  if (const auto* changed = std::get_if<f::Changed>(&facts)) return e::Changed{std::move(name), changed->size};
  if (const auto* remote = std::get_if<f::NotLocal>(&facts)) return e::External{std::move(name), remote->size};
  if (const auto* denied = std::get_if<f::Denied>(&facts)) return e::Denied{std::move(name), denied->size};
  if (std::holds_alternative<f::Missing>(facts)) return e::Missing{std::move(name)};
  return e::Unavailable{std::move(name)};
}

// Leaves the name and size in place, so the page still shows the file. Entries of other kinds are
// left as they are.
void drop_preview_picture(dto::FilePreviewEntry& entry) {
  if (auto* file = std::get_if<dto::file_preview::File>(&entry)) file->picture_url.reset();
}

// A live identity on the startup disk where the stored one is missing or another.
bool read_anew_on_startup_disk(const std::optional<file_preview::Inspected>& result, const storage::FilesRow& row,
                               std::size_t index, std::optional<std::uint64_t> startup_device) {
  // Without a live identity or a known startup device there is nothing to compare, so the answer
  // is false and no inode gets stored.
  if (!result || !result->live || !startup_device ||
      !volume_kind::on_startup_disk(result->live->device, *startup_device))
    return false;
  const auto& stored = index < row.identities.size() ? row.identities[index] : std::nullopt;
  // Only the inode is compared: stored 41 and live 57 count as read anew, stored 41 and live 41 do
  // not.
  return !stored || stored->ino != result->live->inode;
}

// `entries` is the number looked at and `of` the item's full number of paths, as in entries=12
// of=15. For the Load, `read` counts the inodes about to be stored and is logged before that write
// is tried.
void log_preview_look(std::string_view which, const std::string& id, const FilesLook& look, std::size_t read,
                      std::size_t non_local) {
  LOG_DEBUG(kFilePreviewLog, "file_preview.{} id={} outcome={} entries={} of={} read={} non_local={} elapsed_ms={}",
            which, id, look.outcome, look.count, look.row.paths.size(), read, non_local,
            preview_ms_since(look.started));
}

// The image case of the plain look: the file an image item was copied from.
FilePreviewAnswer image_file_preview(const FilePreviewParts& parts, const std::string& id) {
  std::optional<std::string> paths_json;
  {
    // The inner block gives the reader back before the volume check and the stat, which may be
    // slow.
    auto conn = parts.db->reader2->lock();
    auto value = storage::first_value<std::optional<std::string>>(
        *conn, "SELECT files_paths_json FROM items WHERE id = ? AND kind = 'image'", id);
    if (!value) return std::unexpected(value.error());
    if (*value) paths_json = **value;
  }
  const auto paths = storage::parse_string_array(paths_json);
  // No row, a null column and an empty list all end here, so the page gets null and not a preview
  // without entries.
  if (paths.empty()) return std::nullopt;
  // Only the first path is used, which is why the total is fixed at 1.
  const std::string& path = paths.front();
  std::string name = file_preview::entry_name(path);
  const auto started = PreviewClock::now();
  dto::FilePreviewDto preview;
  preview.total = 1;
  // This comes before the stat, so a path off the local volumes is not touched by it and is
  // answered as external with no size.
  if (!parts.probes.on_local_volume(path)) {
    LOG_DEBUG(kFilePreviewLog, "file_preview.stat id={} outcome=non-local-volume elapsed_ms={}", id,
              preview_ms_since(started));
    preview.entries.push_back(dto::file_preview::External{std::move(name), std::nullopt});
    return preview;
  }
  auto collected = file_preview::collect(file_preview::stat_file_preview_with(path, *parts.gate), parts.get_budget);
  LOG_DEBUG(kFilePreviewLog, "file_preview.stat id={} outcome={} elapsed_ms={}", id, collected.outcome,
            preview_ms_since(started));
  namespace f = file_preview::facts;
  // An empty result list is treated like an empty result, and both fall through to the unavailable
  // entry.
  const auto& result = collected.results.empty() ? std::nullopt : collected.results.front();
  if (result && std::holds_alternative<f::File>(*result)) {
    preview.entries.push_back(dto::file_preview::File{std::move(name), std::get<f::File>(*result).size, std::nullopt});
  } else if (result && std::holds_alternative<f::Folder>(*result)) {
    preview.entries.push_back(dto::file_preview::Folder{std::move(name)});
  } else if (result && std::holds_alternative<f::Missing>(*result)) {
    preview.entries.push_back(dto::file_preview::Missing{std::move(name)});
  } else {
    preview.entries.push_back(dto::file_preview::Unavailable{std::move(name)});
  }
  return preview;
}

// An error means that the query failed, while an empty optional means that the id has no files
// row. The plain look takes the second as the sign to try an image item.
std::expected<std::optional<storage::FilesRow>, HostError> read_preview_files_row(const FilePreviewParts& parts,
                                                                                  const std::string& id) {
  auto conn = parts.db->reader2->lock();
  return storage::files_row_for(*conn, id);
}

// Writes the inodes a Load read into the item's identity list: nothing when
// the row is gone; false when it is gone or the write failed.
bool store_loaded_identities(const FilePreviewParts& parts, const std::string& id,
                             const std::vector<std::pair<std::size_t, std::uint64_t>>& fills) {
  // The write lock is held from the read to the update, so no other holder of it can change the
  // list in between. The row is read again because the item may have changed or gone while its
  // paths were inspected.
  auto conn = parts.db->write->lock();
  auto row = storage::row_for_id(
      *conn, "SELECT files_paths_json, files_identity_json FROM items WHERE id = ? AND kind = 'files'", id);
  auto failed = [&](std::string_view message) {
    LOG_WARN(kFilePreviewCommandsLog, "file_preview.load identity write failed id={}: {}", id, message);
    return false;
  };
  if (!row) return failed(row.error().message());
  if (!*row) return false;
  auto paths_json = (*row)->get_optional_text(0);
  auto identities_json = (*row)->get_optional_text(1);
  if (!paths_json) return failed(paths_json.error().message);
  if (!identities_json) return failed(identities_json.error().message);
  const std::size_t length = std::min(storage::parse_string_array(*paths_json).size(), kMaxPreviewEntries);
  json::Array identities;
  if (*identities_json) {
    // Text that does not parse, or is not an array, leaves the list empty, so it is rebuilt from
    // the fills alone.
    if (auto parsed = json::parse(**identities_json); parsed && parsed->is_array()) identities = parsed->as_array();
  }
  (*row)->reset();
  // Fits the list to the paths stored now, adding nulls or cutting the end. With 3 paths, a list
  // of [{"ino":5}] and a fill of inode 9 at index 2, the result is [{"ino":5},null,{"ino":9}].
  identities.resize(length);
  for (const auto& [index, inode] : fills) {
    if (index < length) identities[index] = json::Value(json::Object{{"ino", json::Value(inode)}});
  }
  auto written =
      conn->execute("UPDATE items SET files_identity_json = ? WHERE id = ?", json::dump(json::Value(identities)), id);
  if (!written) return failed(written.error().message);
  return true;
}

// The result is never null. The fallback is one object for the whole process, so a later call sees
// the grants that an earlier one recorded.
std::shared_ptr<file_preview::DriveGrants> preview_grants_of(const shell::AppHandle& app) {
  if (auto grants = app->try_state<file_preview::DriveGrants>()) return grants;
  // Without the capture nothing is ever marked; the grants still hold loads.
  static const auto unshared = std::make_shared<file_preview::DriveGrants>();
  return unshared;
}

FilePreviewParts preview_parts_for(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                   const std::shared_ptr<engine::TervoEngine>& engine) {
  FilePreviewParts parts;
  parts.db = db;
  parts.classify = backend::engine_processor(engine);
  parts.grants = preview_grants_of(app);
  // Uses the drawing check held in the protocol state, so both sides judge by the same one.
  // Without that state the system default stays.
  if (auto served = app->try_state<protocol::ProtocolState>())
    parts.probes.draws_picture = served->thumbnails.probes.draws;
  return parts;
}

}  // namespace

FilePreviewAnswer file_preview_for(const FilePreviewParts& parts, const std::string& id) {
  auto row = read_preview_files_row(parts, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return image_file_preview(parts, id);
  // Taken from the full path list, and before the row is moved into the look.
  const bool single = (*row)->paths.size() == 1;
  const bool marked = parts.grants && parts.grants->at_look(id).second;
  const FilesLook look =
      look_at_files(parts, std::move(**row), {.single = single, .loaded = false, .marked = marked}, parts.get_budget);
  const auto startup = parts.startup_device();
  dto::FilePreviewDto preview;
  preview.total = look.row.paths.size();
  std::size_t read = 0;
  std::size_t non_local = 0;
  for (std::size_t i = 0; i < look.count; ++i) {
    preview.entries.push_back(make_preview_entry(parts, look.row, id, i, single, look.results[i], std::nullopt));
    // Counted for the log only; the plain look leaves the storing of inodes to the Load.
    if (read_anew_on_startup_disk(look.results[i], look.row, i, startup)) ++read;
    if (const auto* remote = std::get_if<dto::file_preview::External>(&preview.entries.back());
        remote && !remote->byte_size)
      ++non_local;
  }
  log_preview_look("get", id, look, read, non_local);
  return preview;
}

FilePreviewAnswer load_file_preview_and_store(const FilePreviewParts& parts, const std::string& id) {
  auto row = read_preview_files_row(parts, id);
  if (!row) return std::unexpected(row.error());
  // Unlike the plain look, an image item is not tried here and gives null.
  if (!*row) return std::nullopt;
  const bool single = (*row)->paths.size() == 1;
  std::uint64_t epoch = 0;
  bool marked = false;
  // Epoch and mark come from one call made before the look. An epoch read after it would hide a
  // change made while the paths were being read.
  if (parts.grants) std::tie(epoch, marked) = parts.grants->at_look(id);
  const FilesLook look =
      look_at_files(parts, std::move(**row), {.single = single, .loaded = true, .marked = marked}, parts.load_budget);
  // One number serves the whole Load, in the grant as well as in the picture references.
  const std::uint64_t load_number = parts.grants ? parts.grants->next_load_number() : 0;
  const auto startup = parts.startup_device();

  dto::FilePreviewDto preview;
  preview.total = look.row.paths.size();
  std::vector<std::pair<std::size_t, std::uint64_t>> fills;
  file_preview::LoadGrant grant{id, {}, load_number};
  std::size_t non_local = 0;
  for (std::size_t i = 0; i < look.count; ++i) {
    const auto& result = look.results[i];
    const auto* picture = result ? std::get_if<file_preview::facts::Picture>(&result->facts) : nullptr;
    // An unknown startup device counts as a different disk. With startup device 1, a picture on
    // device 7 is vouched for and one on device 1 is not; the latter still gets a reference, but
    // without a load number.
    const bool vouched = picture && result->live && (!startup || result->live->device != *startup);
    if (vouched) grant.entries.emplace_back(i, picture->version);
    preview.entries.push_back(make_preview_entry(parts, look.row, id, i, single, result,
                                                 vouched ? std::optional(load_number) : std::nullopt));
    if (read_anew_on_startup_disk(result, look.row, i, startup)) fills.emplace_back(i, result->live->inode);
    if (const auto* remote = std::get_if<dto::file_preview::External>(&preview.entries.back());
        remote && !remote->byte_size)
      ++non_local;
  }
  if (!grant.entries.empty()) {
    const bool kept = parts.grants && parts.grants->record_load(grant, epoch);
    if (!kept) {
      // A reference with this load number would point to a grant that was not recorded, so it is
      // taken out again.
      for (const auto& [index, version] : grant.entries) drop_preview_picture(preview.entries[index]);
    }
  }
  log_preview_look("load", id, look, fills.size(), non_local);
  // When the inodes could not be stored, the pictures at those indexes lose their references. The
  // Load itself still succeeds, and the other entries stay unchanged.
  if (!fills.empty() && !store_loaded_identities(parts, id, fills)) {
    for (const auto& [index, inode] : fills) drop_preview_picture(preview.entries[index]);
  }
  return preview;
}

FilePreviewAnswer storage_get_file_preview(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                           const std::shared_ptr<engine::TervoEngine>& engine, std::string id) {
  if (auto ok = check_length("id", id.size(), kMaxIdBytes); !ok) return std::unexpected(ok.error());
  // The parts are gathered before the work moves to the pool, and the closure owns both them and
  // the id.
  return run_blocking(
      [parts = preview_parts_for(app, db, engine), id = std::move(id)] { return file_preview_for(parts, id); });
}

FilePreviewAnswer storage_load_file_preview(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                            const std::shared_ptr<engine::TervoEngine>& engine, std::string id) {
  if (auto ok = check_length("id", id.size(), kMaxIdBytes); !ok) return std::unexpected(ok.error());
  return run_blocking([parts = preview_parts_for(app, db, engine), id = std::move(id)] {
    return load_file_preview_and_store(parts, id);
  });
}

}  // namespace tervo::commands
