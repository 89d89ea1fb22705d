// The copies "Open in editor" leaves behind go with their item (deleted,
// cleared, purged) and, once a day old, at start-up.
#include "core/src/files/editor_copies.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = editor_copies::MAX_AGE_MS;

// A copy as the editor action stages it: a folder holding the text.
fs::path make_copy(const fs::path& data_dir, const std::string& folder) {
  const auto dir = data_dir / "edits.noindex" / folder;
  fs::create_directories(dir);
  test::write_bytes(dir / "tervo-note.txt", "the copied text");
  return dir;
}

class EditorCopies : public test::BackendTest {};

TEST_F(EditorCopies, GoWithTheirItemWhicheverWayItGoes) {
  struct Case {
    const char* name;
    std::function<void(backend::Backend&)> remove;
  };
  const std::vector<Case> cases = {
      {"deleted", [](backend::Backend& b) { ASSERT_TRUE(b.delete_items(std::vector<std::string>{"GONE"})); }},
      {"history cleared", [](backend::Backend& b) { ASSERT_TRUE(b.clear(dto::HistoryQueryDto{})); }},
      {"secrets purged",
       [](backend::Backend& b) {
         dto::HistoryQueryDto secrets;
         secrets.has = std::vector<std::string>{"secret"};
         ASSERT_TRUE(b.clear(secrets));
       }},
  };
  const auto data = items.dir.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::exec(conn(), "DELETE FROM items");
    test::insert_text_row(conn(), "GONE", "token", 1, "manual_secret", {std::int64_t{1}});
    test::insert_text_row(conn(), "KEEP", "note", 2);
    const auto gone1 = make_copy(data, "GONE-1000-1");
    const auto gone2 = make_copy(data, "GONE-2000-2");
    const auto kept = make_copy(data, "KEEP-1000-3");
    const bool keeps_other = std::string(c.name) != "history cleared";
    c.remove(*fx.backend);
    EXPECT_FALSE(fs::exists(gone1));
    EXPECT_FALSE(fs::exists(gone2));
    EXPECT_EQ(fs::exists(kept), keeps_other);
    fs::remove_all(data / "edits.noindex");
  }
}

TEST(EditorCopiesSweep, RemovesCopiesOlderThanADay) {
  test::TempDir dir;
  test::LogRecorder log;
  const std::int64_t now = 10 * kDay;
  struct Case {
    std::string folder;
    bool stays;
  };
  const std::vector<Case> cases = {
      {fmt::format("A-{}-1", now - kDay - 1), false},  // older than a day
      {fmt::format("B-{}-2", now - kDay + 1), true},   // not yet a day old
      {fmt::format("C-{}-3", now), true},
      {"stray", false},  // no time in its name
  };
  for (const auto& c : cases) make_copy(dir.path(), c.folder);
  EXPECT_EQ(editor_copies::sweep_old(dir.path(), now), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / "edits.noindex" / c.folder), c.stays) << c.folder;
  EXPECT_TRUE(log.has("INFO tervo_lib::editor_copies privacy.edits-swept entries=2"));
  // Nothing to sweep: nothing logged, no folder needed.
  EXPECT_EQ(editor_copies::sweep_old(dir / "missing", now), 0u);
}

}  // namespace
}  // namespace tervo
