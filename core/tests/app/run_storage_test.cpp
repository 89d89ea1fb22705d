#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/started_app.h"
#include "core/tests/support/wrapped_vfs.h"

namespace tervo {
namespace {

TEST(RunStorage, OpensOrCreatesTheHistoryDatabaseAndLogsTheSteps) {
  ::unsetenv("TERVO_LOG_LEVEL");
  test::TempDir home;
  const auto data = home / "app.tervo.desktop";
  std::string log;
  test::StartConfig config;
  config.logging = true;
  config.data_dir_at = data;
  {
    test::Started started(config);
    EXPECT_EQ(started.code(), 0);
    log = test::read_bytes(started.log_dir() / "main.log");
  }
  EXPECT_EQ(test::read_bytes(data / "last-run.json"), test::kStartRecord);
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_EQ(test::mode_of(data / "tervo.db"), 0600u);
  {
    auto conn = test::plain_connection(data / "tervo.db");
    EXPECT_EQ(test::user_version(conn), 10);
  }
  EXPECT_NE(log.find("app.start version=1.10.0"), std::string::npos) << log;
  EXPECT_NE(log.find("storage.wal-checkpointed"), std::string::npos) << log;

  // A later start with the record gone takes a snapshot first.
  std::filesystem::remove(data / "last-run.json");
  test::Started again(config);
  EXPECT_EQ(again.code(), 0);
  EXPECT_TRUE(std::filesystem::exists(data / "tervo.db.bak"));
  EXPECT_NE(
      test::read_bytes(again.log_dir() / "main.log").find("snapshot.rotated reason=no-record from=null to=1.10.0"),
      std::string::npos);
}

// Reading the history before capture is live: a start reads the schema, the
// settings and a few rows by key, never the whole items table. The reads are
// counted at the file, below every connection, with memory mapping off so
// that each page read passes through the count.
TEST(RunStorage, NothingReadsTheWholeHistoryBeforeCaptureIsLive) {
  test::TempDir home;
  const auto data = home / "app.tervo.desktop";
  std::filesystem::create_directories(data / "blobs.noindex");
  const std::string filler(1000, 'q');
  {
    // A history as an earlier run left it: a complete search index, the
    // start record, images with their blob files and stale rows to sweep.
    auto writer = db::open_write(data, search_fold::register_functions);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(migrations::run(writer->conn));
    ASSERT_TRUE(writer->conn.execute_batch("BEGIN"));
    for (int i = 0; i < 3000; ++i) {
      test::insert_text_row(writer->conn, fmt::format("i{:04}", i), filler + std::to_string(i), i, "engine_version",
                            {std::string(i % 100 == 0 ? "1.0.0" : "2.6.0")});
    }
    for (int i = 0; i < 20; ++i) {
      const std::string id = fmt::format("img{:02}", i);
      test::exec(writer->conn,
                 "INSERT INTO items (id, kind, captured_at, updated_at, image_path) VALUES (?, 'image', ?, ?, ?)",
                 {id, std::int64_t{5000 + i}, std::int64_t{5000 + i}, id + ".png"});
      test::write_bytes(data / "blobs.noindex" / (id + ".png"), "png");
    }
    ASSERT_TRUE(writer->conn.execute_batch("COMMIT"));
    ASSERT_TRUE(search_index::ensure(writer->conn));
    ASSERT_TRUE(db::checkpoint(writer->conn));
  }
  test::write_bytes(data / "last-run.json", test::kStartRecord);
  // A file no item names, left by an earlier run an hour ago.
  const auto stray = data / "blobs.noindex" / "stray.png";
  test::write_bytes(stray, "png");
  const timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stray.c_str(), an_hour_ago, 0), 0);
  const auto pages = static_cast<std::int64_t>(std::filesystem::file_size(data / "tervo.db") / 4096);
  ASSERT_GT(pages, 700);

  std::atomic<std::int64_t> bytes_read{0};
  test::WrappedVfs counting({
      .watch = [](std::string_view name,
                  int flags) { return (flags & SQLITE_OPEN_MAIN_DB) != 0 && name.ends_with("/tervo.db"); },
      .on_read =
          [&bytes_read](int amount) {
            bytes_read += amount;
            return SQLITE_OK;
          },
      .on_write = {},
  });
  std::optional<std::int64_t> read_before_live;
  test::StartConfig config;
  config.data_dir_at = data;
  config.on_watcher_start = [&] { read_before_live = bytes_read.load(); };
  {
    test::Started started(config);
    ASSERT_EQ(started.code(), 0);
    ASSERT_TRUE(read_before_live.has_value());
    EXPECT_LT(*read_before_live / 4096, pages / 20) << "pages read before going live, of " << pages;
    // The passes over the history then read it, after going live: the
    // orphan goes, the files the items name stay.
    EXPECT_GT(bytes_read.load() / 4096, pages / 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::filesystem::exists(stray) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(std::filesystem::exists(stray));
    EXPECT_TRUE(std::filesystem::exists(data / "blobs.noindex" / "img07.png"));
  }
}

}  // namespace
}  // namespace tervo
