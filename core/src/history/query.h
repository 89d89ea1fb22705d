// The history filter as SQL: one builder turns a `HistoryQueryDto` into a
// WHERE text with its parameters and, for listing, an ORDER BY / LIMIT tail,
// so that listing, counting, re-checking one item and deleting agree on what
// a filter selects. Pure functions; nothing here touches a database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/database/sqlite.h"
#include "core/src/history/dto.h"

namespace tervo::query {

// Byte length over which a text item counts as large (768 KiB).
inline constexpr std::int64_t kLargeTextBytes = 786432;
inline constexpr std::int64_t kDefaultLimit = 100;
inline constexpr std::int64_t kMaxLimit = 10000;

struct BuiltQuery {
  std::string filter;                        // "WHERE ..." or empty
  std::vector<sqlite::Value> filter_params;  // one per "?" of `filter`
  std::string tail;                          // listing: order + " LIMIT ? OFFSET ?"; deleting: empty
  std::vector<sqlite::Value> tail_params;    // listing: limit, offset
  std::string order;                         // listing: the tail's ORDER BY alone; deleting: empty

  // The filter parameters followed by the tail parameters.
  std::vector<sqlite::Value> all_params() const;
};

// `deleting` selects the deleting form: pinned items are spared unless the
// filter asks for pinned ones, and (unless `collections_table_missing`)
// items filed in a collection are spared unless the filter speaks of
// collections. `now_ms` anchors the date presets. Never fails.
// `use_search_index` lets the trigram index (the attached schema `search`)
// narrow the rows whose text is tested; pass search_index::usable() of the
// connection that runs the query. Without it every row is tested in turn (the
// default), which is also faster for a listing page when the term is common.
// Both select the same rows.
BuiltQuery build_query_with(const dto::HistoryQueryDto& query, bool deleting, std::int64_t now_ms,
                            bool collections_table_missing, bool use_search_index = false);

// n question marks joined by ", "; empty for 0.
std::string placeholders(std::size_t n);

// The start of the local calendar day holding `instant_ms`. When the local
// midnight of that day does not exist or is ambiguous (a daylight-saving
// change), or the instant cannot be represented, the input comes back.
std::int64_t local_midnight_ms(std::int64_t instant_ms);

}  // namespace tervo::query
