// Collections: the user's named, ordered lists of history items. The
// collection records (create, list, rename, remove, reorder) with their
// naming rules and transfer object, and the entries that file items into
// them (assignment, the ordered item ids, the save token and the small
// routines the paste-stack save is built from).
//
// Every routine works on the connection it is given; the caller holds that
// connection's mutex for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::dto {

// A collection as the front end sees it: "id", "name", "itemCount" (distinct
// items), "clipCount" (entries), "sortOrder".
struct CollectionDto {
  std::string id;
  std::string name;
  std::int64_t item_count = 0;
  std::int64_t clip_count = 0;
  std::int64_t sort_order = 0;

  json::Value to_json() const;
  friend bool operator==(const CollectionDto&, const CollectionDto&) = default;
};

}  // namespace tervo::dto

namespace tervo::collections {

inline constexpr std::size_t kMaxNameChars = 64;

// ---- Collection records ----

// Trims Unicode white space from both ends; refuses an empty name and one of
// more than 64 characters.
std::expected<std::string, HostError> normalize_name(std::string_view name);
// invalid-argument when another collection's name folds to the same text as
// `name`; `leave_out` names a collection that is not compared.
std::expected<void, HostError> refuse_taken(sqlite::Connection& conn, std::string_view name,
                                            std::optional<std::string_view> leave_out);
// SQLITE_CONSTRAINT (any) means the name is taken; anything else is storage-error.
HostError map_name_conflict(const sqlite::Error& error, std::string_view name);

std::expected<dto::CollectionDto, HostError> create(sqlite::Connection& conn, std::string_view id,
                                                    std::string_view name, std::int64_t now);
// Every collection, by sort order and then creation time.
std::expected<std::vector<dto::CollectionDto>, HostError> list(sqlite::Connection& conn);
std::expected<void, HostError> rename(sqlite::Connection& conn, std::string_view id, std::string_view name);
std::expected<void, HostError> remove(sqlite::Connection& conn, std::string_view id);
// Gives the named collections the order values 0, 1, 2, ... in one transaction.
std::expected<void, HostError> reorder(sqlite::Connection& conn, std::span<const std::string> ids);

// ---- Entries ----

// Files the item at the end of the collection (all its former entries go),
// or takes it out of every collection (no collection). Filing an item into
// the collection that holds it changes nothing.
std::expected<void, HostError> assign(sqlite::Connection& conn, std::int64_t now, std::string_view item_id,
                                      std::optional<std::string_view> collection_id);

// The collection's item ids in position order, repeats included.
std::expected<std::vector<std::string>, HostError> item_ids(sqlite::Connection& conn, std::string_view collection_id);

// The fingerprint of the stack's ids (in order) and of every entry of every
// collection: SipHash-1-3 under the key (0, 0), as 16 lowercase hex digits.
std::expected<std::string, HostError> save_token(sqlite::Connection& conn, std::span<const std::string> ids);

// The ids without repeats, in order of first occurrence.
std::vector<std::string> distinct(std::span<const std::string> ids);

// Item id -> id of the collection it is filed in, for the filed ones.
using Filings = std::map<std::string, std::string, std::less<>>;
std::expected<Filings, HostError> filings(sqlite::Connection& conn, std::span<const std::string> distinct_ids);

enum class Mode : std::uint8_t { Add, Update };
std::string_view mode_text(Mode mode);  // "add", "update"
// Update when some filed id is filed in the target.
Mode mode(const Filings& filings, std::string_view target);

// n question marks joined by ", ".
std::string placeholders(std::size_t n);

// Whether a collection with the id exists.
std::expected<bool, HostError> exists(sqlite::Connection& conn, std::string_view collection_id);
// The collection's largest position plus one (0 when it has no entries).
std::expected<std::int64_t, HostError> next_position(sqlite::Connection& conn, std::string_view collection_id);

// The error of a failed entry insert of the save: a foreign key (787) means
// the item is gone (not-found "item {} not found"); anything else is storage-error.
HostError map_entry_insert_error(const sqlite::Error& error, std::string_view item_id);

}  // namespace tervo::collections
