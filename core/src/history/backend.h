// The item service: everything that inserting, classifying, editing,
// flagging and deleting items needs besides SQL (the database handle, the
// classifier, the id generator, the clock, the item events and the blob
// remover), chosen once when the backend is built. Also the row writers that
// other writers of items share.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/history/dto.h"
#include "core/src/history/storage.h"
#include "core/src/util/clock.h"
#include "core/src/util/host_error.h"
#include "core/src/util/ulid.h"
#include "engine/src/core/types.h"
#include "engine/src/engine.h"
#include "shell/include/app.h"

namespace tervo::dto {
struct CollectionDto;
}

namespace tervo::backend {

using storage::SourceInfo;

// What the content engine found in one text; offsets are UTF-8 bytes.
struct Classification {
  std::vector<engine::FormatSignal> formats;
  std::vector<engine::Entity> entities;

  friend bool operator==(const Classification&, const Classification&) = default;
};

// The announcements of item changes. Items are in list shape, read back after
// the change was committed; every call is made with no connection lock held.
class ItemEvents {
 public:
  virtual ~ItemEvents() = default;
  virtual void added(const dto::ClipboardItemDto& item) = 0;
  virtual void updated(const dto::ClipboardItemDto& item) = 0;
  virtual void removed(std::string_view id) = 0;
};

// The production events: "storage:item-added" then "clipboard:capture" for an
// insert, "storage:item-updated" for a change, "storage:item-removed" (the id
// as a bare JSON string) for a removal, which also drops the item from the
// paste stack. Emission goes to every window; failures are the emitter's.
class AppEvents final : public ItemEvents {
 public:
  // Emits a named event with a JSON payload to every window.
  using Emit = std::function<void(std::string_view event, const json::Value& payload)>;
  // Drops every paste-stack entry of a removed item (and announces the stack
  // when that changed it); empty while no paste stack is registered.
  using DropFromPasteStack = std::function<void(std::string_view id)>;

  AppEvents(Emit emit, DropFromPasteStack drop_from_paste_stack)
      : emit_(std::move(emit)), drop_(std::move(drop_from_paste_stack)) {}

  // Emits through the application (held weakly: a closed application drops
  // the events).
  static std::shared_ptr<AppEvents> for_app(const shell::AppHandle& app, DropFromPasteStack drop_from_paste_stack);

  void added(const dto::ClipboardItemDto& item) override;
  void updated(const dto::ClipboardItemDto& item) override;
  void removed(std::string_view id) override;

 private:
  Emit emit_;
  DropFromPasteStack drop_;
};

using Classifier = std::function<Classification(std::string_view text, const SourceInfo& source)>;
using BlobRemover = std::function<void(std::string_view stored_path)>;
// Removes what the program keeps of deleted items outside the database
// besides their blobs (their editor copies).
using CopiesRemover = std::function<void(std::span<const std::string> item_ids)>;

// Runs the engine's detection on a text with a source window made of the
// source's application name (or ""), window title and URL, and no target;
// gives its formats and entities. Cannot fail.
Classification classify_with(const engine::TervoEngine& engine, std::string_view text, const SourceInfo& source);
// The classifier over a shared engine.
Classifier engine_processor(std::shared_ptr<const engine::TervoEngine> engine);
// Deletes <data folder>/blobs.noindex/<last component>; every failure ignored.
BlobRemover blob_remover(std::filesystem::path data_dir);
// The classification of a text, or none when the text is longer than
// storage::kClassifyMaxChars characters: such a text is stored unclassified
// and the classifier is not called.
std::optional<Classification> classify_within_limit(const Classifier& classifier, std::string_view text,
                                                    const SourceInfo& source);

// ---- Row writers ----

struct CaptureText {
  std::string text;
  std::vector<engine::FormatSignal> formats;
  std::vector<engine::Entity> entities;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  std::optional<std::string> engine_version;  // none when not classified
};

struct CaptureImage {
  std::string image_path;
  std::string mime_type;
  std::optional<std::string> file_path;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t byte_size = 0;
};

struct CaptureFiles {
  std::vector<std::string> paths;
  std::vector<std::optional<storage::FileIdentity>> identities;
};

struct CaptureObject {
  std::string bundle_path;
  std::int64_t byte_size = 0;
  std::optional<std::string> preview_path;
  std::optional<std::string> preview_mime;
  std::optional<std::int64_t> preview_width;
  std::optional<std::int64_t> preview_height;
  std::optional<std::string> text;
  std::optional<std::string> text_type;
  std::optional<std::string> label_type;
  std::vector<engine::Entity> entities;
  std::optional<std::string> engine_version;
};

// One new item.
struct CaptureInput {
  std::string id;
  SourceInfo source;
  std::int64_t captured_at = 0;
  std::variant<CaptureText, CaptureImage, CaptureFiles, CaptureObject> content;
};

// Writes the row and (text and object) its facets on the connection, inside
// the caller's transaction; takes no lock and announces nothing.
std::expected<void, HostError> insert_capture_row(sqlite::Connection& conn, const CaptureInput& input);

// Compact JSON arrays as stored, in list order (the engine's record forms).
std::expected<std::string, HostError> to_json(std::span<const engine::FormatSignal> formats);
std::expected<std::string, HostError> to_json(std::span<const engine::Entity> entities);

struct KindSource {
  std::string kind;
  SourceInfo source;
};
// not-found "item {} not found" when no row has the id.
std::expected<KindSource, HostError> fetch_kind_and_source(sqlite::Connection& conn, std::string_view id);
std::expected<std::string, HostError> fetch_kind(sqlite::Connection& conn, std::string_view id);
// For an insert of the row `id` that sqlite::write_whole may run twice:
// false at the first run (`ran` is set); at the second, whether the row is
// there, the first run's COMMIT having gone through for tervo.db and failed
// only for an attached file.
std::expected<bool, HostError> stored_by_first_run(bool& ran, sqlite::Connection& conn, std::string_view id);

// ---- The service ----

struct BackendParts {
  std::string engine_version;
  db::Db db;
  Classifier classifier;
  IdGenerator id_generator;
  Clock clock;
  std::shared_ptr<ItemEvents> events;
  std::optional<BlobRemover> blob_remover;
  CopiesRemover copies_remover;
};

// How a deletion in slices went: rows removed, slices run, the longest
// time one step (the look at what is to go, a slice or the closing
// checkpoint) held the write connection, the closing checkpoint's own
// hold, whether the search index was set aside for it, and whether a stop
// ended it early.
struct SlicedClear {
  std::size_t removed = 0;
  std::size_t slices = 0;
  std::chrono::microseconds longest_hold{0};
  std::chrono::microseconds checkpoint_hold{0};
  bool index_set_aside = false;
  bool stopped = false;
};
// A clear or a purge that would delete at least this many rows while the
// search index's triggers are live sets the index aside first (its rebuild
// costs a minute of a core at a million items, so a purge of a few rows,
// long texts included, journals the deleted texts for the index instead).
inline constexpr std::int64_t SET_ASIDE_INDEX_ROWS = 500;
// Slice sizes in rows: the next slice grows while a slice holds the write
// connection briefly and shrinks when one holds it long.
struct SliceRows {
  std::int64_t first = 8;
  std::int64_t least = 1;
  std::int64_t most = 4096;
  // The most while the search index's triggers delete each text's trigrams
  // under the lock (when its deletes cannot be journaled).
  std::int64_t most_indexed = 1;
};
// One slice of the auto-purge: deletes the newest rows of the deleting form
// of {capturedBefore}, at most the last parameter's count, and gives back
// their capture times, by which the next slice starts below this one.
std::string captured_before_slice_sql();

class Backend {
 public:
  explicit Backend(BackendParts parts) : parts_(std::move(parts)) {}

  // The production service: engine version "2.6.0", the engine's classifier,
  // ULIDs, the wall clock, item events emitted through the application
  // (`AppEvents`, with the paste stack's drop hook when there is one) and a
  // blob remover for the data folder.
  static std::shared_ptr<Backend> production(db::Db db, const shell::AppHandle& app, std::filesystem::path data_dir,
                                             std::shared_ptr<const engine::TervoEngine> engine,
                                             AppEvents::DropFromPasteStack drop_from_paste_stack = {});

  const std::string& engine_version() const { return parts_.engine_version; }
  const db::Db& db() const { return parts_.db; }
  const Classifier& classifier() const { return parts_.classifier; }
  const IdGenerator& id_generator() const { return parts_.id_generator; }
  const Clock& clock() const { return parts_.clock; }
  ItemEvents& events() const { return *parts_.events; }

  // Stores a text as a new text item in its own transaction (flagged secret
  // when asked) and announces it; gives the new id.
  std::expected<std::string, HostError> insert_text(std::string_view text, bool manual_secret);
  // Stores a capture as a new item (row and facets) in its own transaction,
  // reads it back in list shape and announces it as added when it is still
  // there. A failed read-back is the answer although the row stays.
  std::expected<void, HostError> insert_capture(const CaptureInput& input);

  // Replaces the stored classification of a text or object row when its
  // updated_at is still `expected_updated_at` (true), else changes nothing
  // (false). Runs on `conn` (the write connection, locked by the caller);
  // announces nothing.
  static std::expected<bool, HostError> write_classification(const Clock& clock, sqlite::Connection& conn,
                                                             std::string_view id, const Classification& classification,
                                                             std::string_view engine_version,
                                                             std::int64_t expected_updated_at);

  // Replaces the whole text of a text item, keeping the line ends of the
  // file it was read from, drops its alternatives, classifies it again and
  // announces it.
  std::expected<void, HostError> set_text(std::string_view id, std::string_view text);

  // The two hand-set flags; neither touches updated_at.
  std::expected<void, HostError> set_pinned(std::string_view id, bool pinned);
  std::expected<void, HostError> set_manual_secret_flag(std::string_view id, bool flagged);

  // Deletes the items with these ids in one transaction (`delete`; the word
  // is reserved in C++). Ids that name no item are skipped.
  std::expected<void, HostError> delete_items(std::span<const std::string> ids);
  // Deletes every item the filter's deleting form selects.
  std::expected<void, HostError> clear(const dto::HistoryQueryDto& filter);

  // Deletes what `clear` deletes for the filter whose only member is
  // `capturedBefore` = `cutoff`, newest first, in short transactions, so a
  // copy or a command waits for one slice at most, never for the whole
  // purge. Each slice is announced once it is committed; one checkpoint
  // follows the last. `stop` is asked between slices: a stop leaves the rest
  // for the next purge. Slice sizes adapt to how long a slice held the
  // connection. With the search index live, each text row's trigrams go
  // with it: a purge of many rows sets the index aside (searches scan until
  // its background rebuild from what is left is done); a smaller one
  // journals the deleted texts, whose trigrams a background pass deletes
  // after the purge without the write lock (searches scan until then), or,
  // where that cannot be, deletes one row per slice.
  std::expected<SlicedClear, HostError> clear_captured_before(std::int64_t cutoff, const std::function<bool()>& stop,
                                                              SliceRows rows = {});

  // A deleted row as the deleting statements return it.
  struct RemovedRow {
    std::string id;
    std::optional<std::string> image_path;
    std::optional<std::string> pboard_path;
  };
  // Hands each row's blob files to the remover and announces its removal,
  // then checkpoints; nothing at all for an empty list.
  void handle_removed(const std::vector<RemovedRow>& rows);
  // The same without the checkpoint.
  void announce_removed(const std::vector<RemovedRow>& rows);

  // Every collection in list order, read on reader 1 (defined with the collections).
  std::expected<std::vector<dto::CollectionDto>, HostError> list_collections() const;

  enum class Announce { Added, Updated };
  using Change = std::function<std::expected<void, HostError>(sqlite::Connection& conn)>;
  // Runs `change` on the locked write connection; when it succeeds, reads
  // item `id` back in list shape on the same connection, releases the lock
  // and announces the item when it is still there. A failed read-back is
  // the answer although the change stays.
  std::expected<void, HostError> change_and_announce(std::string_view id, Announce announce, const Change& change);

 private:
  // The insert of both: the row, then (when asked) the secret flag, in one
  // transaction; announced as added.
  std::expected<void, HostError> insert_item(const CaptureInput& input, bool manual_secret);

  BackendParts parts_;
};

}  // namespace tervo::backend
