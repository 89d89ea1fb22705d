// Shared pieces of the item tests: a migrated database with its three
// connections, a backend over it with a scripted clock, ids and classifier,
// and an event recorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::test {

// A fresh tervo.db at schema version 10 in a temporary folder, opened the
// way start-up opens it (search functions on every connection).
struct ItemsDb {
  ItemsDb();
  TempDir dir;
  db::Db db;
  sqlite::Connection& writer() { return db.write->locked_connection(); }
};

// Records every announcement as "added <id>", "updated <id>", "removed <id>",
// with the items, and whether the write connection was free at that moment.
class RecordingEvents final : public backend::ItemEvents {
 public:
  explicit RecordingEvents(db::ConnectionRef write = nullptr) : write_(std::move(write)) {}
  void added(const dto::ClipboardItemDto& item) override { record("added", item.id(), &item); }
  void updated(const dto::ClipboardItemDto& item) override { record("updated", item.id(), &item); }
  void removed(std::string_view id) override { record("removed", id, nullptr); }

  std::vector<std::string> calls() const;
  std::vector<dto::ClipboardItemDto> items() const;
  // False once an announcement came while the write connection was locked.
  bool always_unlocked() const { return unlocked_; }

 private:
  void record(const char* what, std::string_view id, const dto::ClipboardItemDto* item);
  db::ConnectionRef write_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<dto::ClipboardItemDto> items_;
  std::atomic<bool> unlocked_{true};
};

// A clock that gives `now` and can be set.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  Clock clock() const {
    return [n = now] { return n->load(); };
  }
  void set(std::int64_t ms) { now->store(ms); }
};

// Ids "ID0001", "ID0002", ...
IdGenerator counting_ids();

// A classifier that finds the format "json" in a text starting with '{', an
// "email" entity at every word that holds '@' and a "url" entity at every
// word starting with "http"; it counts its calls.
struct FakeClassifier {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  backend::Classifier classifier() const;
};

struct BackendFixture {
  explicit BackendFixture(ItemsDb& items);
  ItemsDb& items;
  ManualClock clock;
  FakeClassifier classifier;
  std::shared_ptr<RecordingEvents> events;
  std::vector<std::string> removed_blobs;
  std::shared_ptr<backend::Backend> backend;
};

// A migrated database with a backend over it.
class BackendTest : public ::testing::Test {
 protected:
  ItemsDb items;
  BackendFixture fx{items};
  sqlite::Connection& conn() { return items.writer(); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) { return test::rows(conn(), sql); }
};

// Inserts a text row directly (for read tests); gives nothing.
void insert_text_row(sqlite::Connection& conn, const std::string& id, const std::string& text,
                     std::int64_t captured_at = 1000, const std::string& extra_columns = "",
                     const std::vector<sqlite::Value>& extra_values = {});

// A run of `n` copies of the UTF-8 character `ch`.
std::string repeat(std::string_view ch, std::size_t n);

}  // namespace tervo::test
