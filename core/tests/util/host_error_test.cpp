/*
 * Pins what callers see of a HostError: its kind and code, its display text, its JSON form for
 * IPC, the text taken over from SQLite, and the length checks that produce one. Strings are
 * compared in full, so rewording a tested message or code breaks these tests.
 */
#include "core/src/util/host_error.h"

#include <sqlite3.h>

#include <set>

#include <gtest/gtest.h>

namespace tervo {
namespace {

using Kind = HostError::Kind;

TEST(HostError, EveryKindHasItsOwnCode) {
  // Listed in the order of the Kind values: the loop expects the entry at index i to have kind i,
  // so not_found is 0 and internal is 8.
  const std::pair<HostError, std::string_view> cases[] = {
      {HostError::not_found("m"), "not-found"},         {HostError::invalid_argument("m"), "invalid-argument"},
      {HostError::invalid_state("m"), "invalid-state"}, {HostError::unavailable("m"), "unavailable"},
      {HostError::storage("m"), "storage-error"},       {HostError::engine("m"), "engine-error"},
      {HostError::action_failed("m"), "action-failed"}, {HostError::keystroke_failed("m"), "keystroke-failed"},
      {HostError::internal("m"), "internal"},
  };
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [error, code] = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(error.kind()), i);
    EXPECT_EQ(error.code(), code);
    codes.insert(error.code());
  }
  // The set drops duplicates, so nine entries mean that no two kinds share a code.
  EXPECT_EQ(codes.size(), 9u);
}

TEST(HostError, DisplayIsTheMessageAlone) {
  const auto e = HostError::not_found("item 01J not found");
  EXPECT_EQ(fmt::format("{}", e), "item 01J not found");
  // An empty message prints nothing, not even the code.
  EXPECT_EQ(fmt::format("[{}]", HostError::internal("")), "[]");
}

TEST(HostError, IpcValueHasCodeThenMessage) {
  struct Case {
    HostError error;
    std::string_view wire;
  };
  const Case cases[] = {
      {HostError::invalid_state("file-changed"), R"({"code":"invalid-state","message":"file-changed"})"},
      {HostError::internal(""), R"({"code":"internal","message":""})"},
      {HostError::storage("near \"x\": syntax\\error\nline 2"),
       R"({"code":"storage-error","message":"near \"x\": syntax\\error\nline 2"})"},
      {HostError::not_found("caf\xc3\xa9"), "{\"code\":\"not-found\",\"message\":\"caf\xc3\xa9\"}"},
  };
  for (const auto& c : cases) {
    const auto value = c.error.to_ipc_value();
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.as_object().size(), 2u);
    // Comparing the dumped text also fixes the member order and the escaping: quote, backslash and
    // newline are escaped, while the two UTF-8 bytes of the accented letter go out as they are.
    EXPECT_EQ(json::dump(value), c.wire);
    // The message survives the round trip intact.
    const auto back = json::parse(json::dump(value));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->find("message")->as_string(), c.error.message());
  }
}

TEST(HostError, SqliteErrorsKeepSqlitesText) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, "SELECT * FROM missing_table", nullptr, nullptr, nullptr);
  ASSERT_NE(rc, SQLITE_OK);
  // Takes the text from the connection, so it must run before another call on db and before the
  // close.
  const auto e = HostError::from_sqlite(rc, db);
  EXPECT_EQ(e.code(), "storage-error");
  EXPECT_EQ(e.message(), "no such table: missing_table");
  sqlite3_close(db);

  // With no connection given, the message is SQLite's general text for the code.
  EXPECT_EQ(HostError::from_sqlite(SQLITE_BUSY).message(), "database is locked");
}

TEST(HostError, LengthLimits) {
  // The limit is inclusive: 128 passes and 129 is refused.
  EXPECT_TRUE(check_length("id", 128, kMaxIdBytes).has_value());
  const auto refused = check_length("id", 129, kMaxIdBytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HostError::invalid_argument("id length 129 exceeds max 128"));

  EXPECT_EQ(check_length("actionIds", 33, kMaxActionIds).error().message(), "actionIds length 33 exceeds max 32");
  EXPECT_EQ(check_length("delete ids", 10001, kMaxDeleteIds).error().message(),
            "delete ids length 10001 exceeds max 10000");
  EXPECT_EQ(check_length("collection ids", 1001, kMaxCollectionIds).error().message(),
            "collection ids length 1001 exceeds max 1000");
  EXPECT_TRUE(check_length("collection ids", 1000, kMaxCollectionIds).has_value());
}

}  // namespace
}  // namespace tervo
