/*
 * Checks three character-level clean-ups directly on their action classes, without the engine:
 * removing ANSI escape sequences, replacing typographic characters with plain ones, and turning em
 * dashes into hyphens. Most tests run a table of inputs through `apply` and compare the results,
 * while `offered` shows when an action is proposed. The last two actions share the dash characters
 * between them: clean-formatting leaves em dashes alone, and replace-em-dashes leaves en dashes
 * alone.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/clean_formatting.h"
#include "engine/src/actions/replace_em_dashes.h"
#include "engine/src/actions/strip_ansi.h"
#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using clean_formatting::CleanFormattingAction;
using replace_em_dashes::ReplaceEmDashesAction;
using strip_ansi::StripAnsiAction;

TEST(CharCleanup, CatalogueEntries) {
  const StripAnsiAction ansi;
  const CleanFormattingAction clean;
  const ReplaceEmDashesAction dashes;
  expect_single_action_entry(
      ansi, {"strip-ansi", "Strip ANSI codes", "Remove ANSI color and control codes from terminal output.",
             ActionCategory::Text, true, 50, true});
  expect_single_action_entry(clean, {"clean-formatting", "Clean up formatting",
                                     "Replace curly quotes, odd spaces, ligatures, and hidden characters with plain "
                                     "ones.",
                                     ActionCategory::Text, true, 51, true});
  expect_single_action_entry(dashes, {"replace-em-dashes", "Replace em dashes with -",
                                      "Replace em dashes (\u2014) and quotation bars (\u2015) with hyphens.",
                                      ActionCategory::Text, true, 49, true});
  // The three actions are different classes, so the loop goes through pointers to their common
  // base; the list needs its type spelled out for that.
  for (const ActionProvider* p : std::initializer_list<const ActionProvider*>{&ansi, &clean, &dashes}) {
    EXPECT_EQ(p->examples().size(), 1u);
    EXPECT_EQ(p->examples()[0].label, p->catalog_label());
    EXPECT_EQ(p->output_destroys(), OutputDestroys::none());
  }
  EXPECT_EQ(ansi.examples()[0].before.size(), 31u);
  // The total is the sum of the groups: 3 + 1 + 2 = 6. Editing the example text changes these
  // counts.
  EXPECT_EQ(apply(clean, "clean-formatting", clean.examples()[0].before).messages,
            std::vector<std::string>{"Cleaned up 6 characters (3 quotes, 1 ellipsis, 2 ligatures)"});
  EXPECT_EQ(dashes.examples()[0].before, "Fast \u2014 and cheap \u2014 to run");
}

TEST(StripAnsi, Transform) {
  const StripAnsiAction p;
  // A hyperlink counts as two sequences, the opening and the closing one, and its text "link"
  // stays while the address goes. A title sequence may end with the BEL character, the link ones
  // end with ESC and a backslash. A lone ESC and ESC ( B are left in place, and with nothing
  // removed there is no message.
  const struct {
    std::string_view in;
    TransformOutput out;
  } cases[] = {
      {"\x1b[1mbold", {"bold", {"Removed 1 ANSI escape sequence"}}},
      {"\x1b[38;5;196mred\x1b[0m", {"red", {"Removed 2 ANSI escape sequences"}}},
      {"\x1b]0;window title\x07prompt", {"prompt", {"Removed 1 ANSI escape sequence"}}},
      {"\x1b]8;;https://x.example\x1b\\link\x1b]8;;\x1b\\", {"link", {"Removed 2 ANSI escape sequences"}}},
      {"\x1b[?25h\x1b[2K", {"", {"Removed 2 ANSI escape sequences"}}},
      {"lone \x1b escape \x1b(B", {"lone \x1b escape \x1b(B", {}}},
      {"plain", {"plain", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(p, "strip-ansi", c.in), c.out) << c.in;
  // The offer follows the same rule as the transform: an ESC that starts no removable sequence is
  // not enough.
  EXPECT_TRUE(offered(p, "lone \x1b escape").empty());
  EXPECT_EQ(offered(p, "x\x1b[0m").size(), 1u);
}

TEST(CleanFormatting, Substitutions) {
  using clean_formatting::CleanCategory;
  // A replacement may be longer than the character, as with the ligature U+FB03 that becomes
  // "ffi", or empty, as with the hidden ones, which are simply dropped.
  const struct {
    char32_t c;
    std::string_view replacement;
    CleanCategory category;
  } cases[] = {
      {0x00AB, "\"", CleanCategory::Quotes},    {0x2033, "\"", CleanCategory::Quotes},
      {0x00B4, "'", CleanCategory::Quotes},     {0x203A, "'", CleanCategory::Quotes},
      {0x2011, "-", CleanCategory::Dashes},     {0x2212, "-", CleanCategory::Dashes},
      {0x2026, "...", CleanCategory::Ellipses}, {0xFB03, "ffi", CleanCategory::Ligatures},
      {0xFB06, "st", CleanCategory::Ligatures}, {0x00A0, " ", CleanCategory::Spaces},
      {0x2007, " ", CleanCategory::Spaces},     {0x205F, " ", CleanCategory::Spaces},
      {0x00AD, "", CleanCategory::Hidden},      {0xFEFF, "", CleanCategory::Hidden},
  };
  for (const auto& c : cases) {
    const auto sub = clean_formatting::substitute(c.c);
    // Fatal, because the result is dereferenced next. The code point is cast to an integer for the
    // message, since a char32_t cannot be streamed as it is.
    ASSERT_TRUE(sub) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(sub->replacement, c.replacement);
    EXPECT_EQ(sub->category, c.category);
  }
  // Characters that must stay: a plain letter, the en dash, the em dash and quotation bar that
  // replace-em-dashes handles, and the wide ideographic space.
  for (char32_t c : {U'a', char32_t{0x2013}, char32_t{0x2014}, char32_t{0x2015}, char32_t{0x3000}}) {
    EXPECT_FALSE(clean_formatting::substitute(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(CleanFormatting, Transform) {
  const CleanFormattingAction p;
  // In the mixed case 2 + 1 + 2 + 1 + 1 + 1 makes 8 characters. The output ends in two spaces: the
  // ordinary one after the ligature and the one that replaces U+2009, while U+200B vanishes. Each
  // group has its own singular and plural.
  const struct {
    std::string_view in;
    TransformOutput out;
  } cases[] = {
      {"a\u00A0b", {"a b", {"Cleaned up 1 character (1 non-standard space)"}}},
      {"\uFEFFtext", {"text", {"Cleaned up 1 character (1 hidden character)"}}},
      {"\u2018a\u2019 \u2010 \u2026\u2026 \uFB00 \u2009\u200B",
       {"'a' - ...... ff  ",
        {"Cleaned up 8 characters (2 quotes, 1 dash, 2 ellipses, 1 ligature, 1 non-standard "
         "space, 1 hidden character)"}}},
      {"en \u2013 em \u2014", {"en \u2013 em \u2014", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(p, "clean-formatting", c.in), c.out) << c.in;
  EXPECT_TRUE(offered(p, "en \u2013 dash").empty());
}

TEST(ReplaceEmDashes, Spacing) {
  const ReplaceEmDashesAction p;
  // Between words, the spaces and tabs around a dash shrink to one space per side, and adjacent
  // dashes stay together as "--". Indentation before a leading dash is kept. Two spaces before a
  // line break survive, as Markdown reads them as a hard break; one space, tabs, or spaces at the
  // end of the text go. No space is added inside brackets, before a comma or next to the inner
  // side of a quote, so the same quote mark is treated differently when it opens and when it
  // closes.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"word\u2014word", "word - word"},
      {"word  \t\u2014\t  word", "word - word"},
      {"a\u2014\u2014b", "a -- b"},
      {"  \u2014 item", "  - item"},
      {"\u2014item", "- item"},
      {"end \u2014  \nnext", "end -  \nnext"},
      {"end \u2014 \nnext", "end -\nnext"},
      {"end \u2014\t\t\nnext", "end -\nnext"},
      {"last \u2014  ", "last -"},
      {"(\u2014)", "(-)"},
      {"\"quote\"\u2014word", "\"quote\" - word"},
      {"say \"\u2014word\"", "say \"- word\""},
      {"word\u2014, more", "word -, more"},
      {"word\u2014\"quoted\"", "word - \"quoted\""},
      {"word\u2014\" next", "word -\" next"},
      {"a \u2015 b", "a - b"},
      {"a\u2013b", "a\u2013b"},
      {"a\u2014b\r\nc\u2014d\r\n", "a - b\r\nc - d\r\n"},
      {"no dash\r\nx \u2014\r\n", "no dash\r\nx -\r\n"},
      {"a\u00A0\u2014\u00A0b", "a - b"},
      {"\xFF\u2014\xFE", "\xFF - \xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(p, "replace-em-dashes", c.in).text, c.out) << c.in;
}

TEST(ReplaceEmDashes, NotesAndOffer) {
  const ReplaceEmDashesAction p;
  EXPECT_EQ(apply(p, "replace-em-dashes", "a\u2014b").messages,
            std::vector<std::string>{"Replaced 1 em dash with a hyphen"});
  EXPECT_EQ(apply(p, "replace-em-dashes", "a\u2014\u2014b\n\u2015").messages,
            std::vector<std::string>{"Replaced 3 em dashes with hyphens"});
  // With nothing to replace, the text comes back unchanged and without a message.
  EXPECT_EQ(apply(p, "replace-em-dashes", "a\u2013b"), (TransformOutput{"a\u2013b", {}}));
  EXPECT_TRUE(offered(p, "a\u2013b").empty());
  EXPECT_EQ(offered(p, "a\u2015b").size(), 1u);
}

}  // namespace
}  // namespace tervo::engine::actions
