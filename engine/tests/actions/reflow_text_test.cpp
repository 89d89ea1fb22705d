#include "engine/src/actions/reflow_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using namespace reflow_text;

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

TEST(ReflowText, CatalogueEntry) {
  const ReflowTextAction p;
  EXPECT_EQ(p.id(), "reflow-text");
  EXPECT_EQ(p.catalog_label(), "Join wrapped lines");
  EXPECT_EQ(p.description(), "Join hard-wrapped lines back into continuous paragraphs.");
  EXPECT_EQ(p.category(), ActionCategory::Text);
  EXPECT_TRUE(p.keeps_document());
  EXPECT_EQ(p.requires_target_capability(), std::vector<ContentKind>{ContentKind::Prose});
  EXPECT_EQ(p.examples(),
            (std::vector<ActionExample>{{"reflow-text", "Join wrapped lines",
                                         "This paragraph was wrapped\nat a fixed width by the\nemail client.",
                                         "This paragraph was wrapped at a fixed width by the email client."}}));
  expect_examples_hold(p);
  EXPECT_EQ(apply(p, "reflow-text", p.examples()[0].before).messages,
            std::vector<std::string>{"Joined 2 wrapped lines"});
}

TEST(ReflowText, LineClassifiers) {
  EXPECT_EQ(line_role("## Heading"), LineRole::Heading);
  EXPECT_EQ(line_role("#hashtag"), LineRole::Plain);
  EXPECT_EQ(line_role("- item"), LineRole::ListItem);
  EXPECT_EQ(line_role("• item"), LineRole::ListItem);
  EXPECT_EQ(line_role("12) item"), LineRole::ListItem);
  EXPECT_EQ(line_role("> quote"), LineRole::Quote);
  EXPECT_EQ(line_role("-5 degrees"), LineRole::Plain);

  EXPECT_TRUE(is_word("(don't,"));
  EXPECT_TRUE(is_word("well-known."));
  EXPECT_TRUE(is_word("it\u2019s"));
  EXPECT_FALSE(is_word("v2"));
  EXPECT_FALSE(is_word("..."));
  EXPECT_FALSE(is_word("-dash"));

  EXPECT_TRUE(is_column_aligned("name  value"));
  EXPECT_TRUE(is_column_aligned("name\tvalue"));
  EXPECT_FALSE(is_column_aligned("End.  Next sentence"));
  EXPECT_FALSE(is_column_aligned("He said \"stop.\"  Then left"));
  EXPECT_TRUE(is_column_aligned("He said \"stop\"  Then left"));
  EXPECT_FALSE(is_column_aligned("run `a  b` now"));
  EXPECT_TRUE(is_column_aligned("run `a  b` now  or later"));
  EXPECT_TRUE(is_column_aligned("unclosed `a  b"));

  EXPECT_TRUE(reads_as_words("this is prose"));
  EXPECT_FALSE(reads_as_words("two words"));
  EXPECT_FALSE(reads_as_words("x1 y2 z3 and more"));
  EXPECT_TRUE(reads_as_words("costs 12 dollars and 50 cents"));

  EXPECT_TRUE(is_rule_line("  - - -"));
  EXPECT_TRUE(is_rule_line("====~~__**"));
  EXPECT_FALSE(is_rule_line("   "));
  EXPECT_FALSE(is_rule_line("--x"));

  EXPECT_TRUE(breaks_mid_sentence("we went to the", "market today"));
  EXPECT_TRUE(breaks_mid_sentence("we went to the market,", "\"then home"));
  EXPECT_FALSE(breaks_mid_sentence("we went to the market.", "then home"));
  EXPECT_FALSE(breaks_mid_sentence("we went to the", "Market today"));
  EXPECT_FALSE(breaks_mid_sentence("## we went to the", "market today"));
  EXPECT_FALSE(breaks_mid_sentence("we went to the", "- market today"));
  EXPECT_FALSE(breaks_mid_sentence("went x1 y2", "market today"));
  // Fewer than three words before the break never read as prose; words
  // apart by any white space count.
  EXPECT_FALSE(breaks_mid_sentence("two words", "market today"));
  EXPECT_FALSE(breaks_mid_sentence("a", "a"));
  EXPECT_FALSE(breaks_mid_sentence("  we\u2003went  ", "market today"));
  EXPECT_TRUE(breaks_mid_sentence("we\u2003went\u00a0to the", "market today"));
  EXPECT_TRUE(breaks_mid_sentence("we\u3000went\u2028to", "market today"));
}

TEST(ReflowText, Offer) {
  const ReflowTextAction p;
  const std::string wrapped = "the quick brown fox\njumps over the dog";
  EXPECT_EQ(drafts(p, wrapped), (std::vector<ProviderActionDraft>{{"reflow-text", "Join wrapped lines", 52, false}}));
  EXPECT_TRUE(offered(p, "one line only").empty());
  EXPECT_TRUE(offered(p, "First sentence here.\nSecond one here.").empty());
  EXPECT_TRUE(offered(p, wrapped, detection({signal("code", 0.5, FormatCategory::Code)})).empty());
  EXPECT_TRUE(offered(p, wrapped, detection({signal("json", 0.6, FormatCategory::Data)})).empty());
  EXPECT_EQ(offered(p, wrapped, detection({signal("code", 0.49, FormatCategory::Code)})).size(), 1u);
  EXPECT_EQ(offered(p, wrapped, detection({signal("text", 0.9, FormatCategory::Text)})).size(), 1u);
  // A deeper continuation only counts after a list item.
  EXPECT_TRUE(offered(p, "the quick brown fox\n    jumps over the dog").empty());
  EXPECT_EQ(offered(p, "- the quick brown fox\n  jumps over the dog").size(), 1u);
  EXPECT_TRUE(offered(p, "the quick brown fox\njumps  over the dog").empty());
}

TEST(ReflowText, Transform) {
  const ReflowTextAction p;
  const struct {
    std::string name;
    std::string in;
    std::string out;
    std::size_t joins;
  } cases[] = {
      {"new sentence after a full line",
       join_lines({"we walked along the river for a long time and", "then we sat down by the water to rest a while.",
                   "Later we went home again after the sun set and", "the evening was cold."}),
       join_lines({"we walked along the river for a long time and then we sat down by the water to rest a "
                   "while. Later we went home again after the sun set and the evening was cold."}),
       3},
      {"new sentence after a short line kept apart",
       join_lines(
           {"we walked along the river for a long time and", "then we sat down.", "Later we went home", "at night."}),
       join_lines({"we walked along the river for a long time and then we sat down.", "Later we went home at night."}),
       2},
      {"label lines never joined",
       join_lines({"we walked along the river for a long time and", "then we sat down by the water to rest and the",
                   "Status: all good here and more things to do now", "Due date: tomorrow at the latest"}),
       join_lines({"we walked along the river for a long time and then we sat down by the water to rest and the",
                   "Status: all good here and more things to do now", "Due date: tomorrow at the latest"}),
       1},
      {"headings and lists",
       join_lines({"# the heading is here", "and this is lowercase text", "- a list item that is long",
                   "  and continues here", "- another item"}),
       join_lines({"# the heading is here", "and this is lowercase text",
                   "- a list item that is long and continues here", "- another item"}),
       1},
      {"quotes start lines but take continuations",
       join_lines({"we walked along the river and", "> quoted words go here and", "then continue on"}),
       join_lines({"we walked along the river and", "> quoted words go here and then continue on"}), 1},
      {"columns and rules",
       join_lines({"we walked along the river and", "name  value here", "----------", "then the words go on",
                   "and on the other side"}),
       join_lines({"we walked along the river and", "name  value here", "----------",
                   "then the words go on and on the other side"}),
       1},
      {"blank lines collapse, indentation and CRLF go",
       "\r\n  the quick brown fox\r\n  jumps over the dog\r\n\r\n\r\n\r\nthe lazy cat sleeps in\r\nthe sun all "
       "day\r\n\r\n",
       "the quick brown fox jumps over the dog\n\nthe lazy cat sleeps in the sun all day", 2},
  };
  for (const auto& c : cases) {
    const TransformOutput out = apply(p, "reflow-text", c.in);
    EXPECT_EQ(out.text, c.out) << c.name;
    const std::string note = fmt::format("Joined {} {}", c.joins, c.joins == 1 ? "wrapped line" : "wrapped lines");
    EXPECT_EQ(out.messages, std::vector<std::string>{note}) << c.name;
  }
}

TEST(ReflowText, NothingToJoinKeepsTheText) {
  const ReflowTextAction p;
  for (std::string_view text :
       {"First sentence here.\nSecond one here.\n", "", "single line\n", "ID  NAME\n1   alpha\n2   beta"}) {
    EXPECT_EQ(apply(p, "reflow-text", text), (TransformOutput{std::string(text), {}})) << text;
  }
}

}  // namespace
}  // namespace tervo::engine::actions
