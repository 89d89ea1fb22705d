// Shared pieces of the storage tests: temporary folders, a log recorder, a
// fatal-outlet recorder and database fixtures built at a given version.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/fatal_storage.h"
#include "core/src/database/sqlite.h"

namespace tervo::test {

// The start record this build writes.
inline constexpr const char* kStartRecord = R"({"version":"1.10.0","max_migration":10})";

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Records every log line as "LEVEL target message" while it lives.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  std::vector<std::string> lines() const;
  // Lines whose message starts with `prefix`.
  std::vector<std::string> messages_starting(const std::string& prefix) const;
  bool has(const std::string& line) const;
};

// Stands in for the alert and the exit of a fatal storage failure.
struct FatalRecorder final : FatalAlert {
  void show(std::string_view title, std::string_view text) override {
    titles.emplace_back(title);
    texts.emplace_back(text);
  }
  FatalOutlet outlet() {
    return FatalOutlet{this, [this](int code) { exit_code = code; }};
  }
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  std::optional<int> exit_code;
};

unsigned mode_of(const std::filesystem::path& path);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);
// The path's status following links; zeroed when it cannot be read.
struct stat file_status(const std::filesystem::path& path);

// A plain connection (foreign keys off, as a fixture builder needs) to a
// database at <dir>/tervo.db that migrations 1..version have built.
sqlite::Connection fixture_at(const std::filesystem::path& dir, int version);
// A plain read-write connection to an existing database file.
sqlite::Connection plain_connection(const std::filesystem::path& db_path);

// Runs one statement with text/integer/NULL parameters; fails the test on error.
void exec(sqlite::Connection& conn, const std::string& sql, const std::vector<sqlite::Value>& params = {});
// The rows of a query, every column rendered as text ("NULL" for NULL).
std::vector<std::vector<std::string>> rows(sqlite::Connection& conn, const std::string& sql,
                                           const std::vector<sqlite::Value>& params = {});
std::int64_t user_version(sqlite::Connection& conn);

}  // namespace tervo::test
