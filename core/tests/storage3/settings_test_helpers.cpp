/*
 * Opens a settings database in a temporary folder, migrates it, and gives tests raw access to its
 * table. Construction and reopen() share the same opening path, so migrations also run again over
 * existing data after a simulated restart.
 */
#include "core/tests/storage3/settings_test_support.h"

#include "core/src/migrations.h"

#include <gtest/gtest.h>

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
  // Drop this reference before opening again, so that the fixture itself never holds two write
  // connections.
  write.reset();
  write = open(dir.path());
}

}  // namespace tervo::test
