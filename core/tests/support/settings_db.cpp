/*
 * Opens a database in a temporary folder, migrates it and wraps the connection for sharing, so
 * tests start from the current schema. The helpers then read and write rows with plain SQL.
 */
#include "core/tests/support/settings_db.h"

#include <gtest/gtest.h>

#include "core/src/database/migrations.h"

namespace tervo::test {
namespace {

db::ConnectionRef open(const std::filesystem::path& dir) {
  auto writer = db::open_write(dir, {});
  EXPECT_TRUE(writer.has_value());
  auto migrated = migrations::run(writer->conn);
  EXPECT_TRUE(migrated.has_value());
  return std::make_shared<db::SharedConnection>(std::move(writer->conn));
}

}  // namespace

// Relies on dir being declared before write, since the folder must exist first.
SettingsDb::SettingsDb() : write(open(dir.path())) {}

void SettingsDb::put(const std::string& key, const std::string& value) {
  exec(conn(), "INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, value});
}

std::vector<std::string> SettingsDb::table() {
  std::vector<std::string> out;
  for (const auto& row : rows(conn(), "SELECT key, value FROM settings ORDER BY key")) {
    out.push_back(row[0] + "=" + row[1]);
  }
  return out;
}

void SettingsDb::reopen() {
  // Drops this reference before opening again; the old connection closes here unless a test holds
  // another copy.
  write.reset();
  write = open(dir.path());
}

void add_entry(sqlite::Connection& conn, const std::string& collection, std::int64_t position,
               const std::string& item_id) {
  exec(conn, "INSERT INTO item_collections VALUES (?, ?, ?, 7)", {collection, position, item_id});
}

}  // namespace tervo::test
