/*
 * Keeps the item_facets rows in step with an item's format signals and entities, and reads back
 * the distinct values of a facet kind. Writing deletes and then inserts on the caller's connection
 * and opens no transaction of its own. Reading joins to items for the capture time that orders the
 * list. Sqlite errors leave as a HostError through storage_error.
 */
#include "core/src/history/facets.h"

#include <set>

namespace tervo::facets {
namespace {

// Grouping gives each value once, ranked by its newest item: a format on items captured at 100 and
// 300 ranks by 300, ahead of one captured only at 200.
constexpr const char* kKnownValues =
    "SELECT f.facet_value FROM item_facets f\n"
    "JOIN items i ON f.item_id = i.id\n"
    "WHERE f.facet_kind = ?\n"
    "GROUP BY f.facet_value\n"
    "ORDER BY MAX(i.captured_at) DESC";
// The limit applies after the ordering, so beyond 50 languages the ones whose newest item is
// oldest drop out.
constexpr const char* kKnownLanguages =
    "SELECT f.facet_value FROM item_facets f\n"
    "JOIN items i ON f.item_id = i.id\n"
    "WHERE f.facet_kind = ?\n"
    "GROUP BY f.facet_value\n"
    "ORDER BY MAX(i.captured_at) DESC\n"
    "LIMIT 50";

HostError storage_error(const sqlite::Error& e) { return sqlite::to_host_error(e); }

}  // namespace

std::expected<void, HostError> recompute_facets(sqlite::Connection& conn, std::string_view item_id,
                                                std::span<const engine::FormatSignal> formats,
                                                std::span<const engine::Entity> entities) {
  // Old rows go first so that a value the item has lost does not linger. A failure further down
  // leaves the facets incomplete unless the caller rolls back.
  if (auto d = conn.execute("DELETE FROM item_facets WHERE item_id = ?", item_id); !d) {
    return std::unexpected(storage_error(d.error()));
  }
  auto insert =
      conn.prepare_cached("INSERT OR IGNORE INTO item_facets (item_id, facet_kind, facet_value) VALUES (?, ?, ?)");
  if (!insert) return std::unexpected(storage_error(insert.error()));

  // The sets collapse duplicates: three signals of one format and language give one row of each
  // kind. They hold views, so the signals must stay alive until the writes end.
  std::set<std::string_view> format_ids, languages, entity_types;
  for (const auto& f : formats) {
    format_ids.insert(f.format);
    if (f.language) languages.insert(*f.language);
  }
  for (const auto& e : entities) entity_types.insert(engine::entity_type_text(e.type));

  using Done = std::expected<void, HostError>;
  const auto write = [&](std::string_view kind, const std::set<std::string_view>& values) -> Done {
    for (const auto value : values) {
      // The one statement serves all three kinds; sqlite refuses new bindings on a stepped
      // statement until it is reset.
      insert->reset();
      auto bound = insert->bind_values(item_id, kind, value);
      if (!bound) return std::unexpected(storage_error(bound.error()));
      if (auto done = insert->execute(); !done) return std::unexpected(storage_error(done.error()));
    }
    return {};
  };
  if (auto r = write("format", format_ids); !r) return r;
  if (auto r = write("language", languages); !r) return r;
  return write("entity", entity_types);
}

std::expected<std::vector<std::string>, HostError> known_facet_values(sqlite::Connection& conn, std::string_view kind) {
  if (kind != "format" && kind != "language") return std::vector<std::string>{};
  auto stmt = conn.prepare_cached(kind == "format" ? kKnownValues : kKnownLanguages);
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind(1, kind); !b) return std::unexpected(storage_error(b.error()));
  std::vector<std::string> values;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) break;
    auto value = stmt->get_text(0);
    if (!value) return std::unexpected(storage_error(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

std::expected<std::vector<std::string>, HostError> known_facet_values(const db::Db& db, std::string_view kind) {
  auto conn = db.reader1->lock();
  return known_facet_values(*conn, kind);
}

}  // namespace tervo::facets
