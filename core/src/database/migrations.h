// The history schema: ten numbered migrations, the schema-state check and the
// migration runner. `PRAGMA user_version` holds the last migration applied.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::migrations {

inline constexpr std::int64_t KNOWN_MAX = 10;

enum class State { Current, Pending, Newer };

struct SchemaState {
  State state = State::Pending;
  std::int64_t version = 0;  // the database's user_version
  std::int64_t known_max = KNOWN_MAX;
};

// Reads "PRAGMA user_version": current at 10, pending below (negative
// included), newer above.
std::expected<SchemaState, HostError> schema_state_with(sqlite::Connection& conn);

// The SQL text of migration `number` (1 to 10).
std::string_view migration_sql(int number);

// Applies migrations from+1 .. to in order, each in its own transaction that
// also sets user_version; the first failure is rolled back and given back,
// earlier ones stay committed.
std::expected<void, HostError> apply(sqlite::Connection& conn, std::int64_t from, std::int64_t to);

// The runner: reads the state again and applies what is pending. A newer
// database is an error ("Database schema version {} is newer than this
// binary supports (max {})").
std::expected<void, HostError> run(sqlite::Connection& conn);

}  // namespace tervo::migrations
