/*
 * Exercises the store that serves settings from memory on top of a table of JSON rows, and
 * read_json, which reads one row without a store. Creating a store loads the table, replaces
 * unusable values with defaults and deletes their rows. A set() then checks the value, stops if it
 * equals the current one, writes the row, updates memory and calls the listeners, in an order the
 * tests rely on. They compare what get() returns, the raw rows, and the recorded calls or log
 * lines.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/settings/settings.h"
#include "core/src/settings/settings_keys.h"
#include "core/tests/support/settings_db.h"

namespace tervo::settings {
namespace {

using test::SettingsDb;

// Bad text marks the test as failed but still returns a null value, so callers never dereference
// an empty result. An ASSERT cannot be used here because it needs a function that returns void.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The complete default settings as compact JSON, in the order all() gives them. It is compared
// character by character, so adding, moving or changing a default means editing this text too.
constexpr const char* kDefaults =
    R"({"shortcuts.smartPaste":"CommandOrControl+Shift+V","shortcuts.openHistory":"CommandOrControl+Shift+H",)"
    R"("shortcuts.pauseToggle":null,"shortcuts.pasteStack":"Control+CommandOrControl+C",)"
    R"("shortcuts.pasteNext":"Control+CommandOrControl+V","popup.placement":"window",)"
    R"("pasteStack.separator":"newline","privacy.blocklist":[],"privacy.seededAppKeys":[],)"
    R"("privacy.autoPurgeDays":null,"privacy.purgeSensitiveOnQuit":false,"privacy.skipConfidential":true,)"
    R"("privacy.skipTransient":true,"startup.runAtLogin":false,"tray.showCopiedIndicator":true,)"
    R"("updates.checkEnabled":true,"updates.autoInstall":true,"notice.dismissedIds":[],)"
    R"("onboarding.completedAt":null,"debug.verboseLogs":false,"theme.mode":"system",)"
    R"("actions.disabled":["engine:escape-json-string","engine:unescape-json-string","engine:convert-case"],)"
    R"("ui.animateTransforms":true,"ui.pasteAppNoticeDismissed":false})";

// Records every listener call as "key=<compact value>".
struct Heard {
  std::vector<std::string> calls;
  // The listener holds a pointer to this object, so the object must stay in place for as long as
  // the store may call it.
  Listener listener() {
    return [this](std::string_view key, const json::Value& value) {
      calls.push_back(fmt::format("{}={}", key, json::dump(value)));
    };
  }
};

TEST(SettingsStore, FreshDatabaseServesTheDefaultsInOrder) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  // Compared as text because equality of JSON objects ignores member order and would miss a
  // reordering.
  EXPECT_EQ(json::dump(json::Value(store->all())), kDefaults);
  EXPECT_EQ(keys().size(), 24u);
  // Defaults live in memory only; starting a store does not write them.
  EXPECT_TRUE(db.table().empty());
  EXPECT_EQ(store->get("theme.mode"), json::Value("system"));
  // An unknown key reads as null, the same as a setting whose value is null, so get() alone cannot
  // tell the two apart.
  EXPECT_TRUE(store->get("no.such.key").is_null());
}

TEST(SettingsStore, AnEqualValueWritesNothingAndTellsNoOne) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  Heard heard;
  store->subscribe(heard.listener());

  // Every default, set again.
  for (const auto& [key, value] : defaults()) ASSERT_TRUE(store->set(key, value).has_value()) << key;
  // The comparison is with the value in memory, not with the row: no key has a row yet, and still
  // nothing is written.
  EXPECT_TRUE(heard.calls.empty());
  EXPECT_TRUE(db.table().empty());

  // Objects compare without regard to member order.
  ASSERT_TRUE(store->set("privacy.blocklist", parse(R"([{"match":"appKey","value":"a","label":"A"}])")));
  // Equal to the value just set, so there is one call and the row keeps the member order of the
  // first.
  ASSERT_TRUE(store->set("privacy.blocklist", parse(R"([{"label":"A","value":"a","match":"appKey"}])")));
  EXPECT_EQ(heard.calls, std::vector<std::string>{R"(privacy.blocklist=[{"match":"appKey","value":"a","label":"A"}])"});
  EXPECT_EQ(db.table(), std::vector<std::string>{R"(privacy.blocklist=[{"match":"appKey","value":"a","label":"A"}])"});
}

TEST(SettingsStore, AChangeIsStoredBeforeTheListenersHearOfIt) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  std::vector<std::string> seen;
  store->subscribe([&](std::string_view key, const json::Value& value) {
    // No lock of the store is held: the map, the table and set() are free.
    seen.push_back(
        fmt::format("first {} {} stored={}", key, json::dump(store->get(key)), db.table().empty() ? "no" : "yes"));
    // The nested set() calls this same listener again, with the other key; without the condition
    // it would try to set on every call.
    if (key == "theme.mode") {
      ASSERT_TRUE(store->set("ui.animateTransforms", json::Value(false)));
    }
    (void)value;
  });
  store->subscribe([&](std::string_view key, const json::Value& value) {
    seen.push_back(fmt::format("second {}={}", key, json::dump(value)));
  });

  ASSERT_TRUE(store->set("theme.mode", json::Value("dark")));
  // The nested set() tells both listeners before the outer one reaches its second listener. That
  // listener therefore hears of ui.animateTransforms before theme.mode, although theme.mode
  // changed first.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(first theme.mode "dark" stored=yes)",
                      "first ui.animateTransforms false stored=yes",
                      "second ui.animateTransforms=false",
                      R"(second theme.mode="dark")",
                  }));
  EXPECT_EQ(db.table(), (std::vector<std::string>{R"(theme.mode="dark")", "ui.animateTransforms=false"}));
}

TEST(SettingsStore, NullIsStoredAsARowAndSurvivesARestart) {
  SettingsDb db;
  // Each statement makes a store of its own, so the second knows of the 30 only through the row.
  ASSERT_TRUE(SettingsStore::create(db.write)->set("privacy.autoPurgeDays", json::Value(30)));
  ASSERT_TRUE(SettingsStore::create(db.write)->set("privacy.autoPurgeDays", json::Value()));
  // Null is the default here but differs from the current 30, so it is written as a row; returning
  // to a default does not delete one.
  EXPECT_EQ(db.table(), std::vector<std::string>{"privacy.autoPurgeDays=null"});
  db.reopen();
  EXPECT_TRUE(SettingsStore::create(db.write)->get("privacy.autoPurgeDays").is_null());
}

TEST(SettingsStore, NonAsciiTextIsStoredAsItself) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  ASSERT_TRUE(store->set("notice.dismissedIds", parse(R"(["été","a\"b\\c\n"])")));
  EXPECT_EQ(db.table(), std::vector<std::string>{R"(notice.dismissedIds=["été","a\"b\\c\n"])"});
}

TEST(SettingsStore, UnknownKeysAreRefusedAndTheCursorRowIsNotServed) {
  SettingsDb db;
  db.put("internal.clipboardCursor", R"("01ID")");
  const auto store = SettingsStore::create(db.write);
  // The row exists in the table, yet reading it through the store gives null, as for any unknown
  // key.
  EXPECT_TRUE(store->get("internal.clipboardCursor").is_null());
  EXPECT_FALSE(store->all().contains("internal.clipboardCursor"));
  const auto refused = store->set("internal.clipboardCursor", json::Value("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), HostError::invalid_argument("unknown settings key: internal.clipboardCursor"));
  // The refusal comes before any write, and the store's start has not removed the row either.
  EXPECT_EQ(db.table(), std::vector<std::string>{R"(internal.clipboardCursor="01ID")"});
}

TEST(SettingsStore, AFailedWriteChangesNothing) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  Heard heard;
  store->subscribe(heard.listener());
  // Dropped after the store has loaded, so that only the write fails.
  test::exec(db.conn(), "DROP TABLE settings");
  const auto failed = store->set("theme.mode", json::Value("dark"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), HostError::storage("no such table: settings"));
  // Memory changes only after the row is written. Were it the other way round, the store would now
  // serve dark, and a second attempt would count as equal and write nothing.
  EXPECT_EQ(store->get("theme.mode"), json::Value("system"));
  EXPECT_TRUE(heard.calls.empty());
}

TEST(SettingsStore, StoredRowsAreCheckedAtLoad) {
  SettingsDb db;
  test::LogRecorder log;
  std::string keys_2000 = "[";
  for (int i = 0; i < 2000; ++i) keys_2000 += fmt::format("{}\"k{}\"", i ? "," : "", i);
  keys_2000 += "]";
  db.put("privacy.autoPurgeDays", "0");                    // breaks the rule
  db.put("theme.mode", "yes");                             // not JSON
  db.put("popup.placement", R"("screen")");                // fine
  db.put("privacy.seededAppKeys", keys_2000);              // over the limits, which load does not check
  db.put("privacy.blocklist", R"([{"match":"appKey"}])");  // malformed entry
  db.put("future.key", "42");                              // another version's key
  const auto store = SettingsStore::create(db.write);

  // The three rejected rows are served as their defaults: null, system and an empty list.
  EXPECT_TRUE(store->get("privacy.autoPurgeDays").is_null());
  EXPECT_EQ(store->get("theme.mode"), json::Value("system"));
  EXPECT_EQ(store->get("popup.placement"), json::Value("screen"));
  EXPECT_EQ(json::dump(store->get("privacy.seededAppKeys")), keys_2000);
  EXPECT_EQ(store->get("privacy.blocklist"), json::Value(json::Array{}));
  EXPECT_FALSE(store->all().contains("future.key"));
  // Rejected rows are gone from the table, while the unknown key and the oversized list stay. Rows
  // come back in key order, so future.key is first although it was put last.
  EXPECT_EQ(db.table(), (std::vector<std::string>{"future.key=42", R"(popup.placement="screen")",
                                                  "privacy.seededAppKeys=" + keys_2000}));
  // Text that is not JSON has a message of its own, apart from JSON that breaks a rule. The
  // warnings name the key without the value, and the unknown key gives none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN tervo_lib::settings settings.invalid-persisted-value key=privacy.autoPurgeDays",
                             "WARN tervo_lib::settings settings.unparseable-persisted-value key=theme.mode",
                             "WARN tervo_lib::settings settings.invalid-persisted-value key=privacy.blocklist",
                         }));
  // The same 2,000 keys through set() meet the full rule first.
  const auto refused = store->set("privacy.seededAppKeys", parse(keys_2000));
  // The list equals the one already in memory, yet it is refused: the rule is checked before the
  // comparison that would have made this a no-op.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "privacy.seededAppKeys: array exceeds 1024 items");
}

TEST(ReadJson, GivesTheStoredValueOrTheFallback) {
  SettingsDb db;
  auto& conn = db.conn();
  db.put("shortcuts.pauseToggle", "null");
  db.put("shortcuts.smartPaste", R"("Alt+V")");
  db.put("shortcuts.openHistory", "5");
  db.put("shortcuts.pasteNext", R"("A" x)");
  db.put("privacy.skipTransient", "false");
  db.put("privacy.skipConfidential", "0");
  db.put("updates.autoInstall", R"("false")");

  // A stored null is an answer and gives no string; the fallback is for rows that are missing, of
  // another type or not valid JSON.
  EXPECT_EQ(read_json(conn, "shortcuts.pauseToggle", "F"), std::nullopt);
  EXPECT_EQ(read_json(conn, "shortcuts.smartPaste", "F"), "Alt+V");
  EXPECT_EQ(read_json(conn, "shortcuts.openHistory", "F"), "F");
  EXPECT_EQ(read_json(conn, "shortcuts.pasteNext", "F"), "F");
  EXPECT_EQ(read_json(conn, "shortcuts.pasteStack", "F"), "F");
  // With no fallback string, a missing row looks the same as a stored null.
  EXPECT_EQ(read_json(conn, "shortcuts.pasteStack", std::nullopt), std::nullopt);
  // Without a third argument the read is for a boolean and falls back to true.
  EXPECT_FALSE(read_json(conn, "privacy.skipTransient"));
  EXPECT_TRUE(read_json(conn, "privacy.skipConfidential"));
  EXPECT_TRUE(read_json(conn, "updates.autoInstall"));
  // The store's default for this key is false, but read_json does not know the defaults; a caller
  // that needs false has to pass it.
  EXPECT_TRUE(read_json(conn, "debug.verboseLogs"));
  EXPECT_FALSE(read_json(conn, "debug.verboseLogs", false));
  test::exec(conn, "DROP TABLE settings");
  // A failed query gives the fallback too, with no error for the caller to see.
  EXPECT_EQ(read_json(conn, "shortcuts.smartPaste", "F"), "F");
}

TEST(SettingsStore, ConcurrentWritesOfOneKeyLeaveTheMapAndTheTableAgreeing) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  // Whether the two writes overlap is up to the scheduler, so one round proves little.
  for (int round = 0; round < 300; ++round) {
    // Back to a third value, so that neither writer finds its own value already set and skips the
    // write.
    ASSERT_TRUE(store->set("theme.mode", json::Value("system")));
    std::atomic<int> ready{0};
    auto writer = [&](const char* mode) {
      ++ready;
      // Holds each thread until both have started, so the two calls of set() come as close
      // together as possible.
      while (ready.load() < 2) {
      }
      ASSERT_TRUE(store->set("theme.mode", json::Value(mode)));
    };
    std::thread a(writer, "light");
    std::thread b(writer, "dark");
    a.join();
    b.join();
    const std::string in_memory = json::dump(store->get("theme.mode"));
    // Either mode may win. If writing the row and updating memory were not one step, one thread
    // could win the table and the other the map.
    ASSERT_EQ(db.table(), std::vector<std::string>{"theme.mode=" + in_memory}) << "round " << round;
  }
}

TEST(SettingsStore, AnUnknownKeyIsQuotedByAShortPrefix) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  const auto refused = store->set(std::string(100000, 'k'), json::Value(true));
  ASSERT_FALSE(refused);
  // The fixed words take 22 characters, which leaves fewer than 98 for the 100,000-character key.
  EXPECT_LT(refused.error().message().size(), 120u);
  EXPECT_TRUE(refused.error().message().starts_with("unknown settings key: kkkk"));
}

}  // namespace
}  // namespace tervo::settings
