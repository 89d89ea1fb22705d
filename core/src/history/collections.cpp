/*
 * Keeps named, ordered collections in SQLite and files history items into them. A name passes
 * normalize_name and refuse_taken before create or rename writes it, and a constraint failure of
 * that write is reported as a taken name as well. Entries are rows of item_collections, ordered by
 * a position within each collection; assign swaps an item's entries inside one transaction, so a
 * failure halfway leaves the old filing in place. SQLite errors leave as HostError values, mostly
 * through storage_error, with a few turned into more telling ones.
 */
#include "core/src/history/collections.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/src/database/search_fold.h"
#include "core/src/history/backend.h"
#include "core/src/history/query.h"
#include "core/src/history/storage.h"
#include "core/src/util/json_decode.h"
#include "core/src/util/siphash.h"
#include "core/src/util/utf8.h"
#include "engine/src/context/window_title.h"

namespace tervo::dto {

json::Value CollectionDto::to_json() const {
  json::Object out;
  out.set("id", json::Value(id));
  out.set("name", json::Value(name));
  out.set("itemCount", json::Value(item_count));
  out.set("clipCount", json::Value(clip_count));
  out.set("sortOrder", json::Value(sort_order));
  return json::Value(std::move(out));
}

}  // namespace tervo::dto

namespace tervo::collections {
namespace {

HostError storage_error(const sqlite::Error& e) { return sqlite::to_host_error(e); }

HostError name_taken(std::string_view name) {
  return HostError::invalid_argument(fmt::format("a collection named {} already exists", name));
}

HostError collection_not_found(std::string_view id) {
  return HostError::not_found(fmt::format("collection {} not found", json_decode::short_prefix(id)));
}

// Runs a one-column text query and collects its rows.
std::expected<std::vector<std::string>, HostError> texts(sqlite::Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(storage_error(row.error()));
    // A successful step that yields false means the rows are used up, so a query without matches
    // gives an empty vector and not an error. The caller must have bound the parameters before.
    if (!*row) return out;
    auto text = stmt.get_text(0);
    if (!text) return std::unexpected(storage_error(text.error()));
    out.push_back(std::move(*text));
  }
}

}  // namespace

// ---- Collection records ----

std::expected<std::string, HostError> normalize_name(std::string_view name) {
  std::string trimmed(engine::context::text_detail::trim_white_space(name));
  // Tested after trimming, so a name made up of white space alone is refused too. The length limit
  // below also counts only what is left: 64 characters pass, 65 do not.
  if (trimmed.empty()) return std::unexpected(HostError::invalid_argument("collection name is empty"));
  if (utf8::longer_than(trimmed, kMaxNameChars)) {
    return std::unexpected(
        HostError::invalid_argument(fmt::format("collection name longer than {} characters", kMaxNameChars)));
  }
  return trimmed;
}

// Both sides are compared in folded form: the stored name by the SQL function tervo_fold, which
// must be registered on this connection, and the new one by search_fold::fold. The two have to
// fold alike, or names that differ only by folding would slip past. IS NOT matters when leave_out
// is empty: ?2 is then NULL, and "id IS NOT NULL" holds for each row with an id, while "id !=
// NULL" would match no row and find no conflict.
std::expected<void, HostError> refuse_taken(sqlite::Connection& conn, std::string_view name,
                                            std::optional<std::string_view> leave_out) {
  auto taken = conn.query_value<std::int64_t>(
      "SELECT EXISTS (SELECT 1 FROM collections WHERE tervo_fold(name) = ?1 AND id IS NOT ?2)", search_fold::fold(name),
      leave_out ? sqlite::Value(std::string(*leave_out)) : sqlite::Value(nullptr));
  if (!taken) return std::unexpected(storage_error(taken.error()));
  if (*taken != 0) return std::unexpected(name_taken(name));
  return {};
}

// Gives the same error as refuse_taken, so a caller sees one message whether the earlier query or
// the write itself found the conflict.
HostError map_name_conflict(const sqlite::Error& error, std::string_view name) {
  if (error.code == SQLITE_CONSTRAINT) return name_taken(name);
  return storage_error(error);
}

std::expected<dto::CollectionDto, HostError> create(sqlite::Connection& conn, std::string_view id,
                                                    std::string_view name, std::int64_t now) {
  auto trimmed = normalize_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  // A new collection has no row of its own yet, so no id is left out of the comparison.
  if (auto free = refuse_taken(conn, *trimmed, std::nullopt); !free) return std::unexpected(free.error());
  // On an empty table max() is NULL and coalesce turns it into -1, so the first collection gets 0.
  // With orders 0, 1 and 4 the new one gets 5: it goes to the end, and gaps are not filled.
  auto order = conn.prepare("SELECT coalesce(max(sort_order), -1) + 1 FROM collections");
  if (!order) return std::unexpected(storage_error(order.error()));
  // An aggregate without GROUP BY returns one row even for an empty table, so only the error needs
  // checking here, not whether a row came.
  auto row = order->step();
  if (!row) return std::unexpected(storage_error(row.error()));
  auto sort_order = order->get_int(0);
  if (!sort_order) return std::unexpected(storage_error(sort_order.error()));
  auto insert = conn.prepare("INSERT INTO collections (id, name, created_at, sort_order) VALUES (?, ?, ?, ?)");
  if (!insert) return std::unexpected(storage_error(insert.error()));
  if (auto b = insert->bind_values(id, *trimmed, now, *sort_order); !b) {
    return std::unexpected(storage_error(b.error()));
  }
  if (auto done = insert->execute(); !done) return std::unexpected(map_name_conflict(done.error(), *trimmed));
  // Both counts are 0 without a query because nothing can be filed under a collection that was
  // just inserted. The name returned is the trimmed one, as stored.
  return dto::CollectionDto{std::string(id), std::move(*trimmed), 0, 0, *sort_order};
}

std::expected<std::vector<dto::CollectionDto>, HostError> list(sqlite::Connection& conn) {
  // The two subqueries count different things: an item with two entries in a collection adds 1 to
  // the distinct count and 2 to the plain one. A collection without entries still gets its row,
  // with 0 for both.
  auto stmt = conn.prepare_cached(
      "SELECT id, name, sort_order, "
      "(SELECT count(DISTINCT c.item_id) FROM item_collections c WHERE c.collection_id = collections.id), "
      "(SELECT count(*) FROM item_collections c WHERE c.collection_id = collections.id) "
      "FROM collections ORDER BY sort_order, created_at");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  std::vector<dto::CollectionDto> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return out;
    auto id = stmt->get_text(0);
    auto name = stmt->get_text(1);
    auto order = stmt->get_int(2);
    auto items = stmt->get_int(3);
    auto clips = stmt->get_int(4);
    // The three integer results share a type and can be checked in one loop; the two texts are
    // checked on their own below. No result may be dereferenced before its check.
    for (const auto* failed : {&order, &items, &clips}) {
      if (!*failed) return std::unexpected(storage_error(failed->error()));
    }
    if (!id) return std::unexpected(storage_error(id.error()));
    if (!name) return std::unexpected(storage_error(name.error()));
    // The values follow the field order of CollectionDto, not the column order of the query:
    // sort_order is column 2 but goes last.
    out.push_back({std::move(*id), std::move(*name), *items, *clips, *order});
  }
}

std::expected<void, HostError> rename(sqlite::Connection& conn, std::string_view id, std::string_view name) {
  auto trimmed = normalize_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  // The collection's own id is left out, so it can keep its name or change only the letter case
  // without colliding with itself.
  if (auto free = refuse_taken(conn, *trimmed, id); !free) return free;
  auto update = conn.prepare("UPDATE collections SET name = ? WHERE id = ?");
  if (!update) return std::unexpected(storage_error(update.error()));
  if (auto b = update->bind_values(*trimmed, id); !b) return std::unexpected(storage_error(b.error()));
  auto changed = update->execute();
  if (!changed) return std::unexpected(map_name_conflict(changed.error(), *trimmed));
  // SQLite counts a matched row as changed even when the new name equals the old one, so zero
  // means that no collection has this id.
  if (*changed == 0) return std::unexpected(collection_not_found(id));
  return {};
}

std::expected<void, HostError> remove(sqlite::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("DELETE FROM collections WHERE id = ?");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(storage_error(b.error()));
  auto changed = stmt->execute();
  if (!changed) return std::unexpected(storage_error(changed.error()));
  // An unknown id is an error here, whereas reorder passes over it silently.
  if (*changed == 0) return std::unexpected(collection_not_found(id));
  return {};
}

// Each id gets its index as sort order: for "b", "a" the result is b = 0 and a = 1. Collections
// missing from the list keep their old value and may then tie with a listed one, which list
// settles by creation time. An unknown id updates no row and is not reported, and a repeated id
// ends up with its last index. A return before the commit undoes the whole renumbering.
std::expected<void, HostError> reorder(sqlite::Connection& conn, std::span<const std::string> ids) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(storage_error(tx.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto stmt = conn.prepare("UPDATE collections SET sort_order = ? WHERE id = ?");
    if (!stmt) return std::unexpected(storage_error(stmt.error()));
    if (auto b = stmt->bind_values(static_cast<std::int64_t>(i), ids[i]); !b) {
      return std::unexpected(storage_error(b.error()));
    }
    if (auto done = stmt->execute(); !done) return std::unexpected(storage_error(done.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(storage_error(done.error()));
  return {};
}

// ---- Entries ----

std::expected<void, HostError> assign(sqlite::Connection& conn, std::int64_t now, std::string_view item_id,
                                      std::optional<std::string_view> collection_id) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(storage_error(tx.error()));
  // Without a collection the item loses its entries everywhere. The number of deleted rows is not
  // looked at, so an item that was not filed succeeds as well.
  if (!collection_id) {
    if (auto done = conn.execute("DELETE FROM item_collections WHERE item_id = ?", item_id); !done) {
      return std::unexpected(storage_error(done.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(storage_error(done.error()));
    return {};
  }
  // One row is enough as long as an item's entries all lie in the same collection. This routine
  // keeps that so by deleting every former entry before it inserts the new one.
  auto filing = conn.prepare_cached("SELECT collection_id FROM item_collections WHERE item_id = ? LIMIT 1");
  if (!filing) return std::unexpected(storage_error(filing.error()));
  if (auto b = filing->bind(1, item_id); !b) return std::unexpected(storage_error(b.error()));
  auto found = texts(*filing);
  if (!found) return std::unexpected(found.error());
  if (!found->empty() && found->front() == *collection_id) return {};  // already there: rolled back unchanged
  // The entries left in the former collection are not renumbered. Taking position 1 out of 0, 1, 2
  // leaves 0 and 2, which still sort correctly.
  if (auto done = conn.execute("DELETE FROM item_collections WHERE item_id = ?", item_id); !done) {
    return std::unexpected(storage_error(done.error()));
  }
  // ?1 is used for the new row and again inside the subquery, so the position comes from the
  // target collection: after 0, 1, 2 it is 3, and in an empty collection it is 0.
  auto inserted = conn.execute(
      "INSERT INTO item_collections (collection_id, position, item_id, assigned_at) VALUES (?1, "
      "(SELECT coalesce(max(position), -1) + 1 FROM item_collections WHERE collection_id = ?1), ?2, ?3)",
      *collection_id, item_id, now);
  if (!inserted) {
    // The primary code does not tell which reference failed, so the message names both the item
    // and the collection. The delete above is undone with it, since the transaction is not
    // committed.
    if (inserted.error().code == SQLITE_CONSTRAINT) {
      return std::unexpected(
          HostError::not_found(fmt::format("item {} or collection {} not found", json_decode::short_prefix(item_id),
                                           json_decode::short_prefix(*collection_id))));
    }
    return std::unexpected(storage_error(inserted.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(storage_error(done.error()));
  return {};
}

std::expected<std::vector<std::string>, HostError> item_ids(sqlite::Connection& conn, std::string_view collection_id) {
  auto stmt = conn.prepare_cached("SELECT item_id FROM item_collections WHERE collection_id = ? ORDER BY position");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind(1, collection_id); !b) return std::unexpected(storage_error(b.error()));
  return texts(*stmt);
}

// The token depends on the given ids and on the collection, position and item of each entry.
// Renaming a collection or changing its sort order leaves it the same; moving, adding or removing
// an entry feeds the hash different input.
std::expected<std::string, HostError> save_token(sqlite::Connection& conn, std::span<const std::string> ids) {
  SipHasher13 hasher(0, 0);
  // The count marks where the ids end and the table's entries begin, so an id cannot be taken for
  // part of an entry.
  hasher.write_u64_le(ids.size());
  for (const auto& id : ids) {
    hasher.write(id);
    // The byte 0xFF does not occur in UTF-8 text, so it closes each string unambiguously: "ab",
    // "c" and "a", "bc" feed the hash different bytes. The position below has a fixed width and
    // needs no such end mark.
    hasher.write_u8(0xFF);
  }
  // The fixed row order is essential: the hash depends on sequence, and without ORDER BY the same
  // entries could give different tokens.
  auto stmt = conn.prepare_cached(
      "SELECT collection_id, position, item_id FROM item_collections ORDER BY collection_id, position");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) break;
    auto collection = stmt->get_text(0);
    auto position = stmt->get_int(1);
    auto item = stmt->get_text(2);
    if (!collection) return std::unexpected(storage_error(collection.error()));
    if (!position) return std::unexpected(storage_error(position.error()));
    if (!item) return std::unexpected(storage_error(item.error()));
    hasher.write(*collection);
    hasher.write_u8(0xFF);
    hasher.write_i64_le(*position);
    hasher.write(*item);
    hasher.write_u8(0xFF);
  }
  return hex16(hasher.finish());
}

std::vector<std::string> distinct(std::span<const std::string> ids) {
  std::vector<std::string> out;
  // The keys are views into the strings of ids, which stay alive and unchanged for the whole call.
  // The insertion fails for an id already present, so a, b, a gives a, b.
  std::map<std::string_view, bool, std::less<>> seen;
  for (const auto& id : ids) {
    if (seen.emplace(id, true).second) out.push_back(id);
  }
  return out;
}

std::expected<Filings, HostError> filings(sqlite::Connection& conn, std::span<const std::string> distinct_ids) {
  Filings out;
  // With no ids there is nothing to look up, so the answer is an empty map and no statement with
  // an empty IN list is built.
  if (distinct_ids.empty()) return out;
  auto stmt =
      conn.prepare(fmt::format("SELECT DISTINCT item_id, collection_id FROM item_collections WHERE item_id IN ({})",
                               placeholders(distinct_ids.size())));
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  for (std::size_t i = 0; i < distinct_ids.size(); ++i) {
    // SQLite numbers parameters from 1, hence i + 1.
    if (auto b = stmt->bind(static_cast<int>(i + 1), distinct_ids[i]); !b) {
      return std::unexpected(storage_error(b.error()));
    }
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return out;
    auto item = stmt->get_text(0);
    auto collection = stmt->get_text(1);
    if (!item) return std::unexpected(storage_error(item.error()));
    if (!collection) return std::unexpected(storage_error(collection.error()));
    // DISTINCT already merges repeated entries of an item in one collection. Were an item filed in
    // two, the row read last would win, as the map holds one collection per item.
    out.insert_or_assign(std::move(*item), std::move(*collection));
  }
}

std::string_view mode_text(Mode mode) { return mode == Mode::Update ? "update" : "add"; }

// A single match decides: with two filed ids of which one is in the target, the result is Update.
// An empty map gives Add.
Mode mode(const Filings& filings, std::string_view target) {
  for (const auto& [item, collection] : filings) {
    if (collection == target) return Mode::Update;
  }
  return Mode::Add;
}

std::string placeholders(std::size_t n) { return query::placeholders(n); }

std::expected<bool, HostError> exists(sqlite::Connection& conn, std::string_view collection_id) {
  auto stmt = conn.prepare_cached("SELECT 1 FROM collections WHERE id = ?");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind(1, collection_id); !b) return std::unexpected(storage_error(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(storage_error(row.error()));
  // The row's presence is the answer; the selected constant is not read.
  return *row;
}

// Uses the largest position and not the number of entries, so gaps cannot lead to a position in
// use: 0 and 4 give 5. It reserves nothing, and a second call before an insert returns the same
// number.
std::expected<std::int64_t, HostError> next_position(sqlite::Connection& conn, std::string_view collection_id) {
  auto next = conn.query_value<std::int64_t>(
      "SELECT coalesce(max(position), -1) + 1 FROM item_collections WHERE collection_id = ?", collection_id);
  if (!next) return std::unexpected(storage_error(next.error()));
  return *next;
}

HostError map_entry_insert_error(const sqlite::Error& error, std::string_view item_id) {
  // The extended code is needed because the primary one covers all kinds of constraint. A unique
  // or not-null violation does not mean a missing item and stays a storage error.
  if (error.extended_code == SQLITE_CONSTRAINT_FOREIGNKEY) {
    return HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(item_id)));
  }
  return storage_error(error);
}

}  // namespace tervo::collections

namespace tervo::backend {

std::expected<std::vector<dto::CollectionDto>, HostError> Backend::list_collections() const {
  // The lock is held until the return, so the reader connection stays locked while list steps
  // through its rows.
  auto conn = parts_.db.reader1->lock();
  return collections::list(*conn);
}

}  // namespace tervo::backend
