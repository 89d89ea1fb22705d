// The search facets of items (their formats, languages and entity types as
// rows of item_facets) and the lists of known values the filters offer.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"
#include "engine/src/core/types.h"

namespace tervo::facets {

// Rewrites the facets of one item: its distinct format ids, the distinct
// languages of its format signals and the distinct type names of its
// entities, each set in byte order. Runs on the write connection inside the
// caller's transaction; the first failing statement ends it.
std::expected<void, HostError> recompute_facets(sqlite::Connection& conn, std::string_view item_id,
                                                std::span<const engine::FormatSignal> formats,
                                                std::span<const engine::Entity> entities);

// The known values of a facet kind, most recently captured first: every
// format id for "format", at most 50 languages for "language", and an empty
// list for any other kind (without touching the database).
std::expected<std::vector<std::string>, HostError> known_facet_values(sqlite::Connection& conn, std::string_view kind);
// The same on reader 1.
std::expected<std::vector<std::string>, HostError> known_facet_values(const db::Db& db, std::string_view kind);

}  // namespace tervo::facets
