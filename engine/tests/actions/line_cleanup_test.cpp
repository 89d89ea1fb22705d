/*
 * Checks three actions that clean up text line by line: dropping repeated lines, removing common
 * indentation and removing quote prefixes. The tables run the free functions to pin down the text
 * and the counts; the provider checks then show how those counts become notes and when an offer is
 * made. Unindent and quote stripping return an empty optional when they do not apply, and their
 * providers turn that into unchanged text without a note. Much of the data is about lines that
 * must be left alone, such as table rows, headings and comparisons.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/deduplicate_lines.h"
#include "engine/src/actions/strip_quote_prefix.h"
#include "engine/src/actions/unindent.h"
#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using deduplicate_lines::DeduplicateLinesAction;
using strip_quote_prefix::StripQuotePrefixAction;
using unindent::UnindentAction;

TEST(LineCleanup, CatalogueEntries) {
  const DeduplicateLinesAction dedupe;
  const UnindentAction unindent;
  const StripQuotePrefixAction quotes;
  expect_single_action_entry(
      dedupe, {"deduplicate-lines", "Deduplicate lines", "Remove repeated lines, keeping the first occurrence of each.",
               ActionCategory::Text, true, 15, false});
  expect_single_action_entry(unindent, {"unindent", "Remove leading indentation",
                                        "Remove common leading whitespace while preserving relative indentation.",
                                        ActionCategory::Text, true, 47, true});
  expect_single_action_entry(quotes, {"strip-quote-prefix", "Remove quote prefixes",
                                      "Remove terminal and Markdown quote prefixes (|, \u2502, >) from lines.",
                                      ActionCategory::Text, true, 48, true});
  // The three pointers have different types, so the list has to name the base type; a bare braced
  // list could not deduce one.
  for (const ActionProvider* p : std::initializer_list<const ActionProvider*>{&dedupe, &unindent, &quotes}) {
    EXPECT_EQ(p->examples().size(), 1u);
    // The example has to show the catalogue label, which holds for these actions because their
    // label does not vary with the text.
    EXPECT_EQ(p->examples()[0].label, p->catalog_label());
    EXPECT_EQ(p->output_destroys(), OutputDestroys::none());
  }
  EXPECT_EQ(dedupe.examples()[0].before, "apple\nbanana\napple\ncherry\nbanana");
  EXPECT_EQ(dedupe.examples()[0].after, "apple\nbanana\ncherry");
  EXPECT_EQ(unindent.examples()[0].before, "    def run():\n        return 1");
  EXPECT_EQ(quotes.examples()[0].before, "> Some text\n> more text");
}

TEST(DeduplicateLines, Transform) {
  const DeduplicateLinesAction p;
  // Lines are compared exactly, so "a ", "A" and "a" are three different lines. Blank lines,
  // headings, rules, code fences and table separators may repeat, because dropping one would
  // change the structure; "#no heading" and "--" only resemble such lines and are removed. The
  // result is joined with \n even for \r\n input, and a final line break is kept if there was one.
  const struct {
    std::string_view in;
    std::string_view out;
    std::size_t removed;
  } cases[] = {
      {"apple\nbanana\napple\ncherry\nbanana", "apple\nbanana\ncherry", 2},
      {"a\na\n", "a\n", 1},
      {"a\r\nb\r\na\r\n", "a\nb\n", 1},
      {"a\r\nb\r\na", "a\nb", 1},
      {"x\n\n\nx\n  \n  \n", "x\n\n\n  \n  \n", 1},
      {"## Notes\nx\n## Notes\nx", "## Notes\nx\n## Notes", 1},
      {"---\n***\n---\n* * *\n* * *", "---\n***\n---\n* * *\n* * *", 0},
      {"```\ncode\n```\n```", "```\ncode\n```\n```", 0},
      {"| a |\n|---|\n| a |\n|:---:|\n|---|", "| a |\n|---|\n|:---:|\n|---|", 1},
      {"a \nA\na\na ", "a \nA\na", 1},
      {"#no heading\n#no heading", "#no heading", 1},
      {"--\n--", "--", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const auto r = deduplicate_lines::dedupe(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.removed, c.removed) << c.in;
    // The offer's early answer agrees with the full pass.
    EXPECT_EQ(deduplicate_lines::has_duplicate_line(c.in), c.removed > 0) << c.in;
  }
  // The note counts removed lines, not distinct ones: a goes twice, which makes 2. One removal
  // takes the singular.
  EXPECT_EQ(apply(p, "deduplicate-lines", "a\na\nb\na"), (TransformOutput{"a\nb", {"Removed 2 duplicate lines"}}));
  EXPECT_EQ(apply(p, "deduplicate-lines", "a\nb\na"), (TransformOutput{"a\nb", {"Removed 1 duplicate line"}}));
  // With nothing removed the input comes back as it was, \r\n included, although dedupe itself
  // would join with \n.
  EXPECT_EQ(apply(p, "deduplicate-lines", "a\r\nb\r\n"), (TransformOutput{"a\r\nb\r\n", {}}));
}

TEST(DeduplicateLines, Offer) {
  const DeduplicateLinesAction p;
  EXPECT_TRUE(offered(p, "a\nb").empty());
  // A code signal blocks the offer at 0.5 but not at 0.4, as repeated lines are normal in code.
  // The csv signal below shows that high confidence alone does not block it.
  EXPECT_TRUE(offered(p, "a\na", detection({signal("code", 0.5, FormatCategory::Code)})).empty());
  EXPECT_EQ(offered(p, "a\na", detection({signal("code", 0.4, FormatCategory::Code)})).size(), 1u);
  EXPECT_EQ(offered(p, "a\na", detection({signal("csv", 0.9)})).size(), 1u);
}

TEST(Unindent, Unindent) {
  // The prefix is the longest run of blanks shared, character for character, by the lines with
  // content: "\t  a" and "\t b" share a tab and one space, leaving " a" and "b". Whitespace-only
  // lines have no say in it, are emptied and are not counted, but keep their line ending. At least
  // two lines with content are needed, and a tab never matches spaces.
  const struct {
    std::string_view in;
    std::optional<std::string_view> out;
    std::string_view prefix;
    std::size_t lines;
  } cases[] = {
      {"    def run():\n        return 1", "def run():\n    return 1", "    ", 2},
      {"\ta\n\t\tb\n\tc\n", "a\n\tb\nc\n", "\t", 3},
      {"  a\r\n \t \r\n    b\r\n", "a\r\n\r\n  b\r\n", "  ", 2},
      {"\t  a\n\t b", " a\nb", "\t ", 2},
      {"    only one", std::nullopt, "", 0},
      {"a\n  b", std::nullopt, "", 0},
      {"  a\n\n   \n", std::nullopt, "", 0},
      {"\ta\n    b", std::nullopt, "", 0},
      {"\n\n", std::nullopt, "", 0},
      // A line without the prefix settles it at once, wherever it stands.
      {"  a\nb\n  c", std::nullopt, "", 0},
      {" \n  a\r\n  b", "\na\r\nb", "  ", 2},
  };
  for (const auto& c : cases) {
    const auto r = unindent::unindent(c.in);
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
    // After the assertion above both optionals are set or both are empty, so past this point
    // either may be dereferenced.
    if (!r) continue;
    EXPECT_EQ(r->text, *c.out) << c.in;
    EXPECT_EQ(r->prefix, c.prefix) << c.in;
    EXPECT_EQ(r->lines, c.lines) << c.in;
  }
}

TEST(Unindent, Notes) {
  const UnindentAction p;
  // The number is the length of the shared prefix, not the total removed, so two lines with four
  // spaces each say 4. A prefix that mixes tabs and spaces has no single unit, and its note leaves
  // the number out.
  const struct {
    std::string_view in;
    std::string_view note;
  } cases[] = {
      {"    def run():\n        return 1", "Removed 4 leading spaces from 2 lines"},
      {"\ta\n\tb\n\tc", "Removed 1 leading tab from 3 lines"},
      {"\t\ta\n\t\tb", "Removed 2 leading tabs from 2 lines"},
      {" a\n b", "Removed 1 leading space from 2 lines"},
      {"\t a\n\t b", "Removed leading indentation from 2 lines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(p, "unindent", c.in).messages, std::vector<std::string>{std::string(c.note)}) << c.in;
  }
  EXPECT_EQ(apply(p, "unindent", "a\nb"), (TransformOutput{"a\nb", {}}));
  EXPECT_TRUE(offered(p, "a\nb").empty());
}

TEST(StripQuotePrefix, MatchQuotePrefix) {
  const struct {
    std::string_view line;
    std::optional<std::size_t> prefix;
  } cases[] = {
      {"> text", 2},
      {">> text", 3},
      {"> > text", 4},
      {"  >\ttext", 4},
      {">", 1},
      {">= 3", std::nullopt},
      {"> >= 3", std::nullopt},
      {"| text", 2},
      {"|", 1},
      {"|text", std::nullopt},
      {"\u2502 text", 4},
      {"\u258C\ttext", 4},
      {"| a | b |", std::nullopt},
      {"\u2502 a \u2590", std::nullopt},
      {"\u250C\u2500\u2510", std::nullopt},
      {"text", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_quote_prefix::match_quote_prefix(c.line), c.prefix) << c.line;
  EXPECT_TRUE(strip_quote_prefix::is_framed_row("| a | b |  "));
  EXPECT_FALSE(strip_quote_prefix::is_framed_row("| a b"));
  EXPECT_FALSE(strip_quote_prefix::is_framed_row("a |"));
}

TEST(StripQuotePrefix, StripQuotes) {
  // Lines without a prefix pass through uncounted, as "intro" does. One doubtful line, such as ">=
  // b", "|glued" or a box corner, cancels the whole change, so a text is never half stripped.
  // Prefixes with no content behind them and a shell pipe on a continued line are refused too.
  const struct {
    std::string_view in;
    std::optional<std::string_view> out;
    std::size_t lines;
  } cases[] = {
      {"> one\n>> two", "one\ntwo", 2},
      {"> a\r\n>\r\n> b\r\n", "a\r\n\r\nb\r\n", 3},
      {"intro\n> quoted\nafter", "intro\nquoted\nafter", 1},
      {"\u2502 log line\n\u2502 next", "log line\nnext", 2},
      {">\n> \n>", std::nullopt, 0},
      {"| a | b |\n| 1 | 2 |", std::nullopt, 0},
      {"> a\n>= b", std::nullopt, 0},
      {"> a\n|glued", std::nullopt, 0},
      {"> a\n\u2514\u2500 end", std::nullopt, 0},
      {"cat file \\\n  | grep x", std::nullopt, 0},
      {"plain", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto r = strip_quote_prefix::strip_quotes(c.in);
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
    if (!r) continue;
    EXPECT_EQ(r->text, *c.out) << c.in;
    EXPECT_EQ(r->lines, c.lines) << c.in;
  }
  const StripQuotePrefixAction p;
  EXPECT_EQ(apply(p, "strip-quote-prefix", "> one\n>> two"),
            (TransformOutput{"one\ntwo", {"Removed quote prefix from 2 lines"}}));
  EXPECT_EQ(apply(p, "strip-quote-prefix", "x\n> one"),
            (TransformOutput{"x\none", {"Removed quote prefix from 1 line"}}));
  // A refusal by strip_quotes reaches the caller as the same text with no note.
  EXPECT_EQ(apply(p, "strip-quote-prefix", ">=1"), (TransformOutput{">=1", {}}));
  EXPECT_TRUE(offered(p, "| a | b |").empty());
}

}  // namespace
}  // namespace tervo::engine::actions
