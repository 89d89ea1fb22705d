/*
 * Exercises the icon cache in a temporary folder: how keys become file names and URLs, when an
 * icon is written, and how attempts are counted per key. The caching call returns either an error
 * or a flag asking for a refund: true when another application is in front, false after an icon
 * was written. The budgeted wrapper charges an attempt first and then acts on that flag, so its
 * test reads the count from the same attempts object it passes in. Later lookups answer from the
 * file on disk, as long as it has bytes in it.
 */
#include "core/src/capture/icons.h"

#include <gtest/gtest.h>

#include "core/src/util/base64.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

// Wraps the PNG in the base64 data URL that the cache decodes again, so a test can compare the
// written file with the same bytes.
window_info::FrontmostIcon icon_of(std::string key, const Bytes& png) {
  return {std::move(key), "data:image/png;base64," + base64::encode(png)};
}

TEST(Icons, AttemptBudgetOfThreePerKey) {
  icons::IconAttempts attempts;
  EXPECT_TRUE(attempts.try_charge("a"));
  EXPECT_TRUE(attempts.try_charge("a"));
  EXPECT_TRUE(attempts.try_charge("a"));
  // The three charges above used up the budget of "a"; "b" has its own count and can still be
  // charged.
  EXPECT_FALSE(attempts.try_charge("a"));
  EXPECT_TRUE(attempts.try_charge("b"));
  attempts.refund("a");
  EXPECT_EQ(attempts.spent("a"), 2);
  // Refunding a key that was never charged must leave it at zero, since a negative count would
  // grant extra attempts.
  attempts.refund("unknown");
  EXPECT_EQ(attempts.spent("unknown"), 0);
}

TEST(Icons, FileNamesNeverLeaveTheIconFolder) {
  // Of the dots, just a leading one is escaped: "../../etc/passwd" starts with "%2E." and keeps
  // its later dots, because the escaped slashes already stop it from being a path. The percent
  // sign is escaped as well, so "50%" cannot clash with an escaped name. Non-ASCII text is escaped
  // by UTF-8 byte, é giving %C3%A9.
  const std::pair<const char*, const char*> cases[] = {
      {"safari", "safari.png"},
      {"visual-studio-code", "visual-studio-code.png"},
      {"com.app_x", "com.app_x.png"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.png"},
      {"..", "%2E..png"},
      {".hidden", "%2Ehidden.png"},
      {"a/b", "a%2Fb.png"},
      {"50%", "50%25.png"},
      {"école", "%C3%A9cole.png"},
      {"", ".png"},
  };
  for (const auto& [key, file] : cases) {
    EXPECT_EQ(icons::icon_file_name(key), file) << key;
    // If a separator survived the escaping, filename() would return only the last part and differ
    // from the whole name.
    EXPECT_EQ(std::filesystem::path(icons::icon_file_name(key)).filename().string(), file) << key;
  }
  EXPECT_EQ(icons::icon_url("a/b"), "tervo://icon/a%2Fb");

  TempDir dir;
  const auto folder = dir / "icons.noindex";
  ASSERT_TRUE(icons::cache_icon_bytes_if_missing(folder, "../escape", bytes_of("png")));
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.png"));
  EXPECT_EQ(test::read_bytes(folder / "%2E.%2Fescape.png"), "png");
}

TEST(Icons, CacheFromTheFrontmostIcon) {
  TempDir dir;
  const auto folder = dir / "icons.noindex";
  LogRecorder log;
  const Bytes png = png_image(1, 1);

  // Another application came to the front: nothing tried, refund asked.
  EXPECT_EQ(icons::cache_icon_if_missing(folder, "slack", icon_of("mail", png)), true);
  EXPECT_TRUE(log.has("DEBUG tervo_lib::icons icon cache skipped: frontmost moved slack -> mail"));
  EXPECT_FALSE(std::filesystem::exists(folder));

  EXPECT_EQ(icons::cache_icon_if_missing(folder, "slack", icon_of("slack", png)), false);
  EXPECT_EQ(test::read_bytes(folder / "slack.png"), std::string(png.begin(), png.end()));
  // The folder did not exist before the call above, so these owner-only modes come from the cache
  // itself.
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_EQ(test::mode_of(folder / "slack.png"), 0600u);

  // A URL without ";base64," is decoded whole (and fails).
  auto bad = icons::cache_icon_if_missing(folder, "mail", {"mail", "data:image/png,raw"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid base64 input");

  // An application that draws no icon gets no file.
  for (const char* url : {"", "data:image/png;base64,"}) {
    auto none = icons::cache_icon_if_missing(folder, "xterm", {"xterm", url});
    ASSERT_FALSE(none) << url;
    EXPECT_EQ(none.error(), "no icon");
    EXPECT_FALSE(icons::has_cached_icon(folder, "xterm")) << url;
  }

  // An empty file (earlier versions wrote one for an application without an
  // icon) is no icon: the next icon replaces it. A file with bytes is cached.
  test::write_bytes(folder / "notes.png", "");
  EXPECT_FALSE(icons::has_cached_icon(folder, "notes"));
  EXPECT_EQ(icons::cached_icon_url(folder, "notes"), std::nullopt);
  EXPECT_EQ(icons::cache_icon_if_missing(folder, "notes", icon_of("notes", png)), false);
  EXPECT_EQ(test::read_bytes(folder / "notes.png"), std::string(png.begin(), png.end()));
  EXPECT_TRUE(icons::has_cached_icon(folder, "notes"));

  platform::memory::MemoryIconSource source;
  EXPECT_EQ(icons::ensure_app_icon(folder, "notes", "/Applications/Notes.app", source), "tervo://icon/notes");
  // The cached file answered, so the source was not asked.
  EXPECT_EQ(source.requests(), 0);
  EXPECT_EQ(icons::ensure_app_icon(folder, "none", "/Applications/None.app", source), std::nullopt);
  EXPECT_FALSE(icons::has_cached_icon(folder, "none"));
}

TEST(Icons, BudgetedCachingSpendsAndRefunds) {
  TempDir dir;
  const auto folder = dir / "icons.noindex";
  icons::IconAttempts attempts;
  ScriptedProvider provider;
  LogRecorder log;

  // Undecodable icons spend all three attempts; the fourth does not ask.
  provider.icon = window_info::FrontmostIcon{"app", "data:image/png;base64,@@@"};
  for (int i = 0; i < 4; ++i)
    icons::cache_with_budget(folder, "app", attempts, provider, "tervo_lib::capture", "icon cache failed");
  EXPECT_EQ(provider.icon_requests, 3);
  EXPECT_TRUE(log.has("DEBUG tervo_lib::capture icon cache failed app=app: invalid base64 input"));

  // The front moved: the attempt comes back.
  provider.icon = window_info::FrontmostIcon{"other", ""};
  // The provider answers for "other" while "key" was wanted, so the charge made for this call is
  // taken back: from 0 to 1 and to 0 again.
  icons::cache_with_budget(folder, "key", attempts, provider, "tervo_lib::capture", "icon cache failed");
  EXPECT_EQ(attempts.spent("key"), 0);
  // No icon from the provider: the attempt stays spent.
  provider.icon.reset();
  icons::cache_with_budget(folder, "key", attempts, provider, "tervo_lib::capture", "icon cache failed");
  EXPECT_EQ(attempts.spent("key"), 1);
}

TEST(IconForApp, AnswersTheUrlOnlyForACachedIconOfAPlainKey) {
  TempDir dir;
  write_bytes(dir / icons::icon_file_name("com.app"), "png");
  write_bytes(dir / icons::icon_file_name("a b"), "png");
  EXPECT_EQ(icons::cached_icon_url(dir.path(), "com.app"), "tervo://icon/com.app");
  EXPECT_EQ(icons::cached_icon_url(dir.path(), "a b"), "tervo://icon/a%20b");
  for (const char* key : {"", "missing", "a/b", "..", "x..y", "../com.app"}) {
    EXPECT_EQ(icons::cached_icon_url(dir.path(), key), std::nullopt) << key;
  }
}

}  // namespace
}  // namespace tervo::test
