// A prefilter for the history's folded text search: an FTS5 trigram index
// over the fold of every stored text, kept by triggers on the items table.
// It only narrows the rows that the exact test (tervo_contains) then looks
// at, so the search selects exactly what a scan of every row would.
//
// The index holds no text, only which rows contain which three-character
// sequences of their folded text; deleted rows leave nothing behind
// (FTS5 secure-delete), in keeping with the database's secure_delete.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::search_index {

inline constexpr std::string_view TABLE = "item_search";

// Creates the index and its triggers when missing and fills it from the
// stored items, in one transaction. Runs on the write connection once the
// migrations are done; the connection needs the search SQL functions.
std::expected<void, HostError> ensure(sqlite::Connection& write);

// The MATCH expression that preselects the rows whose folded text can hold
// `folded_needle`: its three-character sequences joined by AND (at most 32 of
// them, spread over the needle). Nothing for a needle shorter than three
// characters or holding a NUL: such a search scans every row.
std::optional<std::string> match_expression(std::string_view folded_needle);

}  // namespace tervo::search_index
