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
namespace counting {

std::atomic<std::int64_t> bytes_read{0};
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs vfs;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool counted;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  if (reinterpret_cast<File*>(f)->counted) bytes_read += amount;
  return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int drop) { return real_of(f)->pMethods->xShmUnmap(real_of(f), drop); }

// Version 2: shared memory for the write-ahead log, and no memory mapping.
const sqlite3_io_methods methods = {
    2,           &x_close,       &x_read,           &x_write,        &x_truncate,    &x_sync,   &x_file_size,
    &x_lock,     &x_unlock,      &x_check_reserved, &x_file_control, &x_sector_size, &x_device, &x_shm_map,
    &x_shm_lock, &x_shm_barrier, &x_shm_unmap,      nullptr,         nullptr};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    file->base.pMethods = nullptr;
    return rc;
  }
  const std::string_view path = name ? name : "";
  file->counted = (flags & SQLITE_OPEN_MAIN_DB) != 0 && path.ends_with("/tervo.db");
  file->base.pMethods = &methods;
  return SQLITE_OK;
}

// Becomes the default file system for as long as it lives.
struct Installed {
  Installed() {
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs = *real_vfs;
    vfs.zName = "tervo-counting";
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real_vfs->szOsFile;
    vfs.xOpen = &x_open;
    vfs.pAppData = nullptr;
    sqlite3_vfs_register(&vfs, 1);
    bytes_read = 0;
  }
  ~Installed() {
    sqlite3_vfs_unregister(&vfs);
    sqlite3_vfs_register(real_vfs, 1);
  }
};

}  // namespace counting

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

  counting::Installed counting;
  std::optional<std::int64_t> read_before_live;
  test::StartConfig config;
  config.data_dir_at = data;
  config.on_watcher_start = [&] { read_before_live = counting::bytes_read.load(); };
  {
    test::Started started(config);
    ASSERT_EQ(started.code(), 0);
    ASSERT_TRUE(read_before_live.has_value());
    EXPECT_LT(*read_before_live / 4096, pages / 20) << "pages read before going live, of " << pages;
    // The passes over the history then read it, after going live: the
    // orphan goes, the files the items name stay.
    EXPECT_GT(counting::bytes_read.load() / 4096, pages / 2);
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
