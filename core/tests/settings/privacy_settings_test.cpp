/*
 * Covers the path from raw rows in the settings table to the rules the clipboard capture reads,
 * and the cursor row kept in the same table. The tests put JSON text into a SettingsDb of their
 * own and read it back with load_privacy, which works on a bare connection and needs no
 * SettingsStore. A store joins in where its clean-up at start or its change notices matter: the
 * reload listener hears a key change and refreshes the SharedPrivacySettings from the table. A row
 * that is missing or unreadable gives the default, while a failed query keeps rules already
 * loaded.
 */
#include "core/src/settings/privacy_settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/settings/settings.h"
#include "core/tests/support/settings_db.h"

namespace tervo::settings {
namespace {

using privacy::BlocklistEntry;
using privacy::BlocklistMatch;
using test::SettingsDb;

TEST(LoadPrivacy, MissingRowsGiveTheDefaults) {
  SettingsDb db;
  // The members are, in order, the blocklist, skip_confidential and skip_transient; with no rows
  // both switches are on.
  EXPECT_EQ(load_privacy(db.conn()), (PrivacySettings{{}, true, true}));
}

TEST(LoadPrivacy, ReadsEachRowAsItsType) {
  struct Case {
    const char* transient;
    bool expected;
  };
  // Only the exact JSON text false turns the switch off. A number, the string "false" and text
  // with a trailing word all give the default true, so a damaged row means skipping more, not
  // less.
  for (const Case c :
       {Case{"false", false}, Case{"true", true}, Case{"0", true}, Case{R"("false")", true}, Case{"false x", true}}) {
    SettingsDb db;
    db.put("privacy.skipTransient", c.transient);
    // Stays false in every case, to show that a bad neighbouring row does not reset this one.
    db.put("privacy.skipConfidential", "false");
    const auto loaded = load_privacy(db.conn());
    EXPECT_EQ(loaded.skip_transient, c.expected) << c.transient;
    EXPECT_FALSE(loaded.skip_confidential);
  }
}

TEST(LoadPrivacy, TheBlocklistIsAllOrNothingAndHasNoLimits) {
  SettingsDb db;
  // An unknown member such as x is ignored, and a null label reads the same as an absent one.
  db.put("privacy.blocklist",
         R"([{"match":"appKey","value":"com.a","x":1},{"match":"appName","value":"B","label":null},)"
         R"({"match":"appName","value":"C","label":"Cee"}])");
  EXPECT_EQ(load_privacy(db.conn()).blocklist,
            (std::vector<BlocklistEntry>{{BlocklistMatch::AppKey, "com.a", std::nullopt},
                                         {BlocklistMatch::AppName, "B", std::nullopt},
                                         {BlocklistMatch::AppName, "C", "Cee"}}));

  // The unknown match kind in the second entry also discards the valid com.a entry.
  db.put("privacy.blocklist", R"([{"match":"appKey","value":"com.a"},{"match":"bundle","value":"b"}])");
  EXPECT_TRUE(load_privacy(db.conn()).blocklist.empty());
  // A repeated member name spoils the entry; neither the first nor the last value wins.
  db.put("privacy.blocklist", R"([{"match":"appKey","value":"a","value":"b"}])");
  EXPECT_TRUE(load_privacy(db.conn()).blocklist.empty());
  db.put("privacy.blocklist", R"([] [])");
  EXPECT_TRUE(load_privacy(db.conn()).blocklist.empty());

  // 2000 entries are well over the 1024 that set() allows, yet loading keeps them all.
  std::string many = "[";
  for (int i = 0; i < 2000; ++i) many += fmt::format(R"({}{{"match":"appKey","value":"k{}"}})", i ? "," : "", i);
  db.put("privacy.blocklist", many + "]");
  EXPECT_EQ(load_privacy(db.conn()).blocklist.size(), 2000u);
}

TEST(LoadPrivacy, RulesReadBeforeTheStoreCleansUpAgreeWithIt) {
  SettingsDb db;
  // 1 is not a boolean, so load_privacy falls back to true. The store then deletes the row and
  // serves its own default, also true, so the rule does not change when the store starts.
  db.put("privacy.skipConfidential", "1");
  EXPECT_TRUE(load_privacy(db.conn()).skip_confidential);
  const auto store = SettingsStore::create(db.write);
  EXPECT_EQ(store->get("privacy.skipConfidential"), json::Value(true));
  EXPECT_TRUE(db.table().empty());
}

TEST(LoadPrivacy, AFailedReadKeepsTheRulesAlreadyLoaded) {
  SettingsDb db;
  test::LogRecorder log;
  const PrivacySettings loaded{{{BlocklistMatch::AppKey, "com.a", std::nullopt}}, false, true};
  // Renaming the table makes the queries fail, which differs from rows that are merely absent.
  test::exec(db.conn(), "ALTER TABLE settings RENAME TO settings_gone");
  EXPECT_EQ(load_privacy(db.conn(), &loaded), loaded);
  EXPECT_EQ(load_privacy(db.conn()), (PrivacySettings{{}, true, true}));
  // Two loads give two warnings: a failed load is reported once, not once for each of its keys.
  EXPECT_EQ(
      log.messages_starting("privacy.load-failed"),
      std::vector<std::string>(2, R"(WARN tervo_lib::settings privacy.load-failed err="no such table: settings")"));
}

TEST(PrivacyReload, RebuildsTheSharedRulesOnItsThreeKeysOnly) {
  SettingsDb db;
  const auto store = SettingsStore::create(db.write);
  const auto shared = std::make_shared<SharedPrivacySettings>(PrivacySettings{});
  store->subscribe(privacy_reload_listener(db.write, shared));

  db.put("privacy.skipTransient", "false");  // written behind the store's back
  ASSERT_TRUE(store->set("theme.mode", json::Value("dark")));
  EXPECT_TRUE(shared->get().skip_transient);  // another key: nothing reloaded

  // One changed key reloads all three rules from the table, so the skipTransient row put earlier
  // takes effect here as well.
  ASSERT_TRUE(store->set("privacy.blocklist", *json::parse(R"([{"match":"appName","value":"Keys"}])")));
  EXPECT_EQ(shared->get(), (PrivacySettings{{{BlocklistMatch::AppName, "Keys", std::nullopt}}, true, false}));

  // A broken database keeps what the capture already has.
  ASSERT_TRUE(store->set("privacy.skipConfidential", json::Value(false)));
  const auto before = shared->get();
  test::exec(db.conn(), "ALTER TABLE settings RENAME TO s2");
  // Called directly because set() would fail on the missing table before it told any listener. The
  // empty list passed in does not reach the rules, since the listener reads the table and not its
  // argument.
  privacy_reload_listener(db.write, shared)("privacy.blocklist", json::Value(json::Array{}));
  EXPECT_EQ(shared->get(), before);
}

TEST(ClipboardCursor, IsOneRowOutsideTheSettings) {
  SettingsDb db;
  set_clipboard_cursor(db.write, "01FIRST");
  set_clipboard_cursor(db.write, "01SECOND");
  // The second cursor replaced the first, and the row holds JSON text, hence the quotes.
  EXPECT_EQ(db.table(), std::vector<std::string>{R"(internal.clipboardCursor="01SECOND")"});
  EXPECT_EQ(read_json(db.conn(), kClipboardCursorKey, std::nullopt), "01SECOND");
  clear_clipboard_cursor(db.write);
  EXPECT_TRUE(db.table().empty());
  EXPECT_EQ(read_json(db.conn(), kClipboardCursorKey, std::nullopt), std::nullopt);
  clear_clipboard_cursor(db.write);  // no row: silently fine
  // This form takes a connection and returns a result. The quote inside the cursor is escaped in
  // the row and comes back unescaped.
  ASSERT_TRUE(save_clipboard_cursor(db.conn(), "a\"b"));
  EXPECT_EQ(db.table(), std::vector<std::string>{R"(internal.clipboardCursor="a\"b")"});

  // Survives the settings store's start.
  SettingsStore::create(db.write);
  // The store's clean-up deletes bad rows of keys it knows and leaves this unknown one in place.
  EXPECT_EQ(read_json(db.conn(), kClipboardCursorKey, std::nullopt), "a\"b");
}

TEST(ClipboardCursor, FailuresAreLoggedOrAnswered) {
  SettingsDb db;
  test::LogRecorder log;
  test::exec(db.conn(), "DROP TABLE settings");
  // Set and clear return nothing to check, so the log is the only trace of their failure.
  set_clipboard_cursor(db.write, "X");
  clear_clipboard_cursor(db.write);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN tervo_lib::settings clipboard cursor set failed: no such table: settings",
                             "WARN tervo_lib::settings clipboard cursor clear failed: no such table: settings",
                         }));
  // The save form hands the error to its caller instead, and even without a cursor it has to touch
  // the table.
  EXPECT_EQ(save_clipboard_cursor(db.conn(), std::nullopt).error(), HostError::storage("no such table: settings"));
}

}  // namespace
}  // namespace tervo::settings
