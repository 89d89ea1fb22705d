/*
 * Checks version parsing and the functions that answer a page's requests: asset lookup, the policy
 * header, MIME types and the access list. The tests pass plain values straight in and compare what
 * comes back, so no application or window is built. The asset tests share one small table from a
 * fixture; the others build their input in place.
 */
#include "shell/include/context.h"

#include <gtest/gtest.h>

namespace tervo::shell {
namespace {

TEST(SemVerTest, ParsesStrictSemanticVersions) {
  auto v = SemVer::parse("1.10.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->to_string(), "1.10.0");
  EXPECT_EQ(SemVer::parse("2.0.1-beta.2+build-7")->to_string(), "2.0.1-beta.2+build-7");
  // Near misses of a valid version: "1.10" lacks the patch number, "01.1.0" has a leading zero,
  // and "1.1.0-a..b" has an empty identifier between its dots.
  for (const char* bad : {"", "1.10", "1.10.0.1", "01.1.0", "1.x.0", "1.1.0-", "1.1.0+", "1.1.0-a..b", "v1.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  }
}

class AssetLookupTest : public ::testing::Test {
 protected:
  // Sorted by key, as the generator writes them.
  std::vector<Asset> assets{{"/assets/index-1a2b3c4d.js", "", 0},
                            {"/docs/index.html", "", 0},
                            {"/index.html", "", 0},
                            {"/notes.html", "", 0}};
  // Built from `assets`, so it must stay declared after it: members are initialised in order of
  // declaration.
  AssetTable table{assets, {}, {}};
};

TEST_F(AssetLookupTest, ExactKeyThenHtmlThenFolderIndexThenThePage) {
  struct Case {
    const char* path;
    const char* key;
  };
  // "/notes" is no key, so "/notes.html" answers; "/docs" has neither, so its folder index does.
  // The last two paths match nothing and get the page.
  const Case cases[] = {
      {"/assets/index-1a2b3c4d.js", "/assets/index-1a2b3c4d.js"},
      {"/notes", "/notes.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/assets/../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* found = context::lookup(table, c.path);
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->key, c.key) << c.path;
  }
}

TEST_F(AssetLookupTest, ATableWithoutThePageHasNoFallback) {
  // The first entry is the script, so "/index.html" is not there to fall back on.
  AssetTable scripts_only{std::span(assets).first(1), {}, {}};
  EXPECT_EQ(context::lookup(scripts_only, "/missing"), nullptr);
}

TEST(PolicyHeaderTest, ScriptHashesJoinScriptSrcOfEveryPage) {
  const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view inline_hash[] = {"'sha256-I'"};
  const PageHashes pages[] = {{"/other.html", inline_hash}};
  const AssetTable table{{}, hashes, pages};
  const Csp csp{{"default-src", "'none'"}, {"script-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  // This page has no entry in `pages`, so it gets the two shared hashes alone; "/other.html" gets
  // its own hash after them.
  EXPECT_EQ(context::policy_header(csp, table, "/index.html"),
            "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(context::policy_header(csp, table, "/other.html"),
            "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-I'; style-src 'self' 'unsafe-inline'");
}

TEST(MimeTypeTest, ByExtension) {
  EXPECT_EQ(context::mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(context::mime_type("/assets/a-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(context::mime_type("/assets/a-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(context::mime_type("/assets/font.woff2"), "font/woff2");
  EXPECT_EQ(context::mime_type("/LICENSE"), "application/octet-stream");
}

TEST(AccessListTest, GrantsMatchLabelPatternsCommandsAndLocalPages) {
  const std::vector<AccessGrant> access{
      {"events", {"history", "pop*"}, {"event.listen", "event.unlisten"}, true},
      {"drag", {"*"}, {"window.start_dragging"}, true},
  };
  EXPECT_TRUE(context::allows(access, "history", "event.listen", true));
  EXPECT_TRUE(context::allows(access, "popup", "event.unlisten", true));
  // The "drag" grant matches this label too, but it does not list the command.
  EXPECT_FALSE(context::allows(access, "intruder", "event.listen", true));
  EXPECT_FALSE(context::allows(access, "history", "event.listen", false));
  EXPECT_FALSE(context::allows(access, "history", "dialog.save", true));
  EXPECT_TRUE(context::allows(access, "anything", "window.start_dragging", true));
}

TEST(AccessListTest, LabelPatternsUseStarForAnyRun) {
  EXPECT_TRUE(context::label_matches("history", "history"));
  EXPECT_FALSE(context::label_matches("history", "history2"));
  EXPECT_TRUE(context::label_matches("*", ""));
  // The first star takes "b" and the second "d"; above, a star matches an empty run.
  EXPECT_TRUE(context::label_matches("a*c*e", "abcde"));
  EXPECT_TRUE(context::label_matches("*stack", "paste-stack"));
  EXPECT_FALSE(context::label_matches("a*c", "abd"));
}

}  // namespace
}  // namespace tervo::shell
