// Shared pieces of the settings and collection tests: a migrated database
// behind a shared write connection with direct access to its `settings`
// table, and collection entries written by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/src/database/db.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::test {

struct SettingsDb {
  SettingsDb();
  TempDir dir;
  db::ConnectionRef write;
  sqlite::Connection& conn() { return write->locked_connection(); }
  // Writes a raw row.
  void put(const std::string& key, const std::string& value);
  // The table's rows as "key=value", ordered by key.
  std::vector<std::string> table();
  // Reopens the write connection on the same file (a restart).
  void reopen();
};

// Files `item_id` at `position` of `collection` (assigned at 7).
void add_entry(sqlite::Connection& conn, const std::string& collection, std::int64_t position,
               const std::string& item_id);

}  // namespace tervo::test
