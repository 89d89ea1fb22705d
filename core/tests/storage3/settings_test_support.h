// Shared pieces of the settings tests: a migrated database behind a shared
// write connection, and direct access to its `settings` table.
#pragma once

#include "core/src/db.h"
#include "core/tests/storage/storage_test_support.h"

#include <memory>
#include <string>
#include <vector>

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

}  // namespace tervo::test
