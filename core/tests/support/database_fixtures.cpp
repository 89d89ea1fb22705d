/*
 * Gives storage tests temporary folders, a log recorder, file helpers and thin SQLite access.
 * Database errors are reported as test failures here, so callers need not check them. The log
 * recorder works through process-wide state: its constructor installs a sink that appends to one
 * mutex-guarded list, and its destructor takes the sink away again, so only one recorder should
 * live at a time.
 */
#include "core/tests/support/database_fixtures.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/src/database/migrations.h"

namespace tervo::test {
namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

std::string_view level_name(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return "TRACE";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Info:
      return "INFO";
    case log::Level::Warn:
      return "WARN";
    case log::Level::Error:
      return "ERROR";
  }
  return "?";
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one; otherwise the folder would land in the root
  // directory.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tervo-storage-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer and `pattern` then
  // holds the real name.
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write and search rights that a test took away, then remove all.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory is visited before the iterator enters it, so its rights are back in time. Links
    // are skipped because chmod would follow them and change the target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

LogRecorder::LogRecorder() {
  {
    std::lock_guard lock(g_log_mutex);
    g_log_lines.clear();
  }
  log::set_filter(log::Filter{log::Level::Debug});
  log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
    // Log calls can come from other threads, so the sink takes the same mutex as the readers.
    std::lock_guard lock(g_log_mutex);
    g_log_lines.push_back(std::string(level_name(level)) + " " + std::string(target) + " " + std::string(message));
  });
}

LogRecorder::~LogRecorder() {
  log::set_sink(nullptr);
  log::set_filter(log::Filter{});
}

std::vector<std::string> LogRecorder::lines() const {
  std::lock_guard lock(g_log_mutex);
  return g_log_lines;
}

std::vector<std::string> LogRecorder::messages_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  // lines() returns a copy, so the mutex is not held while searching.
  for (const auto& line : lines()) {
    // "LEVEL target message": the message starts after the second space.
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    // For "WARN db open failed" the spaces are at 4 and 7, so the comparison starts at 8. This
    // relies on the target holding no space.
    if (line.compare(second + 1, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

bool LogRecorder::has(const std::string& line) const {
  for (const auto& l : lines()) {
    if (l == line) return true;
  }
  return false;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st;
  // lstat reports a link's own mode, not its target's. A path that cannot be read gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
  {
    // The block closes the stream before the mode is set, so the bytes are written even when
    // `mode` forbids writing. Setting the mode explicitly also makes it independent of the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(path.c_str(), mode);
}

struct stat file_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) status = {};
  return status;
}

sqlite::Connection plain_connection(const std::filesystem::path& db_path) {
  auto conn = sqlite::Connection::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

sqlite::Connection fixture_at(const std::filesystem::path& dir, int version) {
  auto conn = plain_connection(dir / "tervo.db");
  auto applied = migrations::apply(conn, 0, version);
  EXPECT_TRUE(applied.has_value()) << (applied ? "" : applied.error().message());
  return conn;
}

void exec(sqlite::Connection& conn, const std::string& sql, const std::vector<sqlite::Value>& params) {
  auto stmt = conn.prepare(sql);
  // ASSERT returns from this function only: the test is marked failed, but the caller carries on.
  ASSERT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message;
  ASSERT_TRUE(stmt->bind_all(params).has_value());
  auto done = stmt->execute();
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

std::vector<std::vector<std::string>> rows(sqlite::Connection& conn, const std::string& sql,
                                           const std::vector<sqlite::Value>& params) {
  std::vector<std::vector<std::string>> out;
  auto stmt = conn.prepare(sql);
  // ASSERT needs a void function, so failures here are recorded with EXPECT and followed by an
  // explicit return or break. After an error the caller gets the rows read so far.
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << (stmt ? "" : stmt.error().message);
  if (!stmt) return out;
  EXPECT_TRUE(stmt->bind_all(params).has_value());
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << (row ? "" : row.error().message);
    if (!row || !*row) break;
    std::vector<std::string> cells;
    for (int c = 0; c < stmt->column_count(); ++c) {
      // SQLite's pointer is valid only until the next step, so the text is copied at once. A NULL
      // cell and the text 'NULL' look the same in the result.
      const auto* text = sqlite3_column_text(stmt->handle(), c);
      cells.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(std::move(cells));
  }
  return out;
}

std::int64_t user_version(sqlite::Connection& conn) {
  auto v = conn.query_value<std::int64_t>("PRAGMA user_version");
  EXPECT_TRUE(v.has_value());
  // -1 stands for a failed read, as 0 is what a new database reports.
  return v.value_or(-1);
}

}  // namespace tervo::test
