#include "engine/src/context/window_title.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tervo::engine::context {
namespace {

using window_title_detail::clean_candidate;
using window_title_detail::looks_like_a_file;
using window_title_detail::replace_first_then_trim;

struct TitleCase {
  std::string title;
  std::string file_name;
};

TEST(ExtractFilename, FindsTheFileInEditorTitles) {
  const TitleCase cases[] = {
      {"README.md — demo", "README.md"},
      {"● main.py:42 — demo", "main.py"},
      {"• lib.rs:12:7 - tervo - Visual Studio Code", "lib.rs"},
      {"* notes.txt - Sublime Text", "notes.txt"},
      {"Main.java(12,5) | project", "Main.java"},
      {"budget.ods - LibreOffice Calc", "budget.ods"},
      {"demo – config.yaml", "config.yaml"},
      {"/Users/me/src/app/server.go", "server.go"},
      {"C:\\work\\report.csv - Notepad++", "report.csv"},
      {"~/projects/site/index.html • Modified", "index.html"},
      {"archive.tar.gz", "archive.tar.gz"},
      {".env — api", ".env"},
      // No piece looks like a file: the first piece, cleaned.
      {"project - Visual Studio Code", "project"},
      {"  Untitled  ", "Untitled"},
      // Extension-less build files are file names too.
      {"Makefile — demo", "Makefile"},
      {"demo — Dockerfile", "Dockerfile"},
      // A title ending in a slash shows no file.
      {"src/", ""},
      {"", ""},
      // A hyphen inside a word is not a separator.
      {"my-app.config.js", "my-app.config.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_filename(c.title), c.file_name) << c.title;
  }
}

TEST(ExtractFilename, EmptyPiecesCountInOrder) {
  // The separator at the start leaves an empty first piece; with no file
  // among the pieces, that empty first piece is the answer.
  EXPECT_EQ(extract_filename(" - demo - x"), "");
  EXPECT_EQ(extract_filename(" - demo - x.rs"), "x.rs");
}

TEST(CleanCandidate, TrimsUnicodeSpaceThenLineSuffixThenMarker) {
  EXPECT_EQ(clean_candidate("\u00A0\u3000● app.ts:10:4\u2003"), "app.ts");
  EXPECT_EQ(clean_candidate("main.c(12)"), "main.c");
  EXPECT_EQ(clean_candidate("main.c(12"), "main.c");
  // Only the first marker goes.
  EXPECT_EQ(clean_candidate("** a.md"), "* a.md");
  // A suffix that is not at the end stays.
  EXPECT_EQ(clean_candidate("a:1 b"), "a:1 b");
}

TEST(ReplaceFirstThenTrim, OnlyTrimsWhenThePatternDoesNotCompile) {
  const LazyRegex broken{"(unclosed"};
  EXPECT_EQ(replace_first_then_trim(broken, "  x:1  "), "x:1");
  EXPECT_EQ(replace_first_then_trim(LINE_SUFFIX_RE, "  x:1"), "x");
  // The suffix must end the text as given: trimming comes after the removal.
  EXPECT_EQ(replace_first_then_trim(LINE_SUFFIX_RE, "  x:1  "), "x:1");
}

TEST(LooksLikeAFile, JudgesAtTheLastDot) {
  struct Case {
    std::string candidate;
    bool file;
  };
  const Case cases[] = {
      {"main.rs", true},  {".env", true},        {"archive.tar.gz", true}, {"1.2", true},        {"readme.", false},
      {"notes", false},   {"", false},           {"Dockerfile", true},     {"GEMFILE", true},    {"podfile", true},
      {"Rakefile", true}, {"Vagrantfile", true}, {"makefile", true},       {"Makefiles", false}, {"a.b.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_a_file(c.candidate), c.file) << c.candidate;
  }
}

TEST(TextHelpers, WhiteSpaceIsTheUnicodePropertyForEveryCodePoint) {
  // ASCII is answered without the property lookup: the answers must be the
  // property's all the same, and so must those of the first code points beyond.
  for (std::int32_t c = 0; c < 0x3100; ++c) {
    EXPECT_EQ(text_detail::is_white_space(c), u_isUWhiteSpace(c) != 0) << c;
  }
  EXPECT_FALSE(text_detail::is_white_space(-1));
  for (const std::string t : {"\x1c x\x1f", "\x0b\x0cx\r", "\x7f x \x7f", "\xc2\xa0x\xe2\x80\xaf", "\xff x \xff"}) {
    std::string_view expected = t;
    const auto white = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
    while (!expected.empty() && white(static_cast<unsigned char>(expected.front()))) expected.remove_prefix(1);
    while (!expected.empty() && white(static_cast<unsigned char>(expected.back()))) expected.remove_suffix(1);
    if (expected.starts_with("\xc2\xa0")) expected.remove_prefix(2);
    if (expected.ends_with("\xe2\x80\xaf")) expected.remove_suffix(3);
    EXPECT_EQ(text_detail::trim_white_space(t), expected) << t;
  }
}

TEST(TextHelpers, TrimAndFullLowercase) {
  EXPECT_EQ(text_detail::trim_white_space("\t\n\u0085 x y \u2028"), "x y");
  EXPECT_EQ(text_detail::trim_white_space(" \u200B "), "\u200B");  // zero width space is not White_Space
  EXPECT_EQ(text_detail::trim_white_space("   "), "");
  EXPECT_EQ(text_detail::to_lower("README.MD"), "readme.md");
  EXPECT_EQ(text_detail::to_lower("\u0130X"), "i\u0307x");  // İ lowers to two code points
  EXPECT_EQ(text_detail::to_lower("\u212A"), "k");          // Kelvin sign
  EXPECT_EQ(text_detail::to_lower("ÄÖÜ.TXT"), "äöü.txt");
  EXPECT_EQ(text_detail::to_lower(""), "");
  // Broken UTF-8 neither crashes nor loses the readable part.
  EXPECT_NE(text_detail::to_lower("\xFF"
                                  "A.MD")
                .find("a.md"),
            std::string::npos);
  EXPECT_EQ(text_detail::trim_white_space(" \xFF "), "\xFF");
}

}  // namespace
}  // namespace tervo::engine::context
