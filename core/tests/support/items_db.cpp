/*
 * Builds a migrated item database and a backend over it whose clock, ids, classifier and events
 * are under the test's control. Changes made through the backend show up in the recorders:
 * announcements in RecordingEvents, blob removals in a list, classifier calls in a counter.
 * Counters are held by shared pointer, so copies of the function objects given to the backend keep
 * counting in the same place.
 */
#include "core/tests/support/items_db.h"

#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/files/editor_copies.h"

namespace tervo::test {
namespace {

db::Db open_db(const std::filesystem::path& dir) {
  // The order matters: the search functions are registered on opening, then the schema is
  // migrated, then the index is ensured, and only then are the readers opened, so they find a
  // finished database.
  auto writer = db::open_write(dir, search_fold::register_functions);
  EXPECT_TRUE(writer.has_value());
  auto migrated = migrations::run(writer->conn);
  EXPECT_TRUE(migrated.has_value()) << (migrated ? "" : migrated.error().message());
  auto indexed = search_index::ensure(writer->conn);
  EXPECT_TRUE(indexed.has_value()) << (indexed ? "" : indexed.error().message());
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  EXPECT_TRUE(r1.has_value() && r2.has_value());
  EXPECT_TRUE(search_index::attach_reader(*r1, dir) && search_index::attach_reader(*r2, dir));
  return db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
}

}  // namespace

// `dir` is declared before `db`, so the folder exists when it is opened and is removed only after
// the connections are closed.
ItemsDb::ItemsDb() : db(open_db(dir.path())) {}

void RecordingEvents::record(const char* what, std::string_view id, const dto::ClipboardItemDto* item) {
  if (write_) {
    // Probes without waiting. A failed attempt means that the write connection is in use during
    // the announcement; the flag then stays false for good.
    if (write_->mutex().try_lock()) {
      write_->mutex().unlock();
    } else {
      unlocked_ = false;
    }
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("{} {}", what, id));
  if (item) items_.push_back(*item);
}

std::vector<std::string> RecordingEvents::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<dto::ClipboardItemDto> RecordingEvents::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

IdGenerator counting_ids() {
  auto n = std::make_shared<std::atomic<int>>(0);
  // The first id is ID0001, as the counter is raised before use. Four digits is a minimum width:
  // 10000 gives ID10000.
  return [n] { return fmt::format("ID{:04}", ++*n); };
}

backend::Classifier FakeClassifier::classifier() const {
  return [calls = calls](std::string_view text, const backend::SourceInfo&) {
    ++*calls;
    backend::Classification c;
    // Only the first byte is looked at, so leading white space prevents the match and the JSON
    // need not be valid.
    if (!text.empty() && text.front() == '{') {
      c.formats.push_back(engine::FormatSignal{.format = "json", .confidence = 0.9, .extension = "json"});
    }
    std::size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      std::size_t end = at;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      const std::string_view word = text.substr(at, end - at);
      if (word.find('@') != std::string_view::npos) {
        c.entities.push_back({engine::EntityType::Email, std::string(word), {at, end}, std::nullopt});
      } else if (word.starts_with("http")) {
        c.entities.push_back({engine::EntityType::Url, std::string(word), {at, end}, std::nullopt});
      }
      at = end;
    }
    return c;
  };
}

BackendFixture::BackendFixture(ItemsDb& items_db)
    : items(items_db), events(std::make_shared<RecordingEvents>(items_db.db.write)) {
  // The blob remover only records paths and captures `this`, so the fixture must outlive the
  // backend's use and not move. The copies remover does act on the folder, which it captures by
  // value.
  backend = std::make_shared<backend::Backend>(backend::BackendParts{
      .engine_version = "2.6.0",
      .db = items.db,
      .classifier = classifier.classifier(),
      .id_generator = counting_ids(),
      .clock = clock.clock(),
      .events = events,
      .blob_remover = [this](std::string_view path) { removed_blobs.emplace_back(path); },
      .copies_remover =
          [dir = items.dir.path()](std::span<const std::string> ids) { editor_copies::remove_for(dir, ids); },
  });
}

void insert_text_row(sqlite::Connection& conn, const std::string& id, const std::string& text, std::int64_t captured_at,
                     const std::string& extra_columns, const std::vector<sqlite::Value>& extra_values) {
  // captured_at is bound twice, as updated_at gets the same value.
  std::vector<sqlite::Value> params = {id, text, captured_at, captured_at};
  params.insert(params.end(), extra_values.begin(), extra_values.end());
  std::string marks;
  // One placeholder per extra value: two values give ", ?, ?". extra_columns goes into the SQL as
  // written and must name as many columns, in the same order.
  for (std::size_t i = 0; i < extra_values.size(); ++i) marks += ", ?";
  exec(
      conn,
      fmt::format("INSERT INTO items (id, kind, text_content, captured_at, updated_at{}) VALUES (?, 'text', ?, ?, ?{})",
                  extra_columns.empty() ? "" : ", " + extra_columns, marks),
      params);
}

std::string repeat(std::string_view ch, std::size_t n) {
  std::string out;
  // `n` counts characters, not bytes: three copies of "é" in UTF-8 take six bytes.
  out.reserve(ch.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += ch;
  return out;
}

}  // namespace tervo::test
