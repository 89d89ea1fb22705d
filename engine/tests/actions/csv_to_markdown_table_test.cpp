/*
 * Tests the conversion of delimited text to a Markdown table, from offer to finished rows. Records
 * are split into fields, cells are trimmed and escaped, and rows are padded to a common width; a
 * note appears only when cells spanning several lines were joined. The detection matters twice:
 * its csv signal and target set the offer's priority, and its source preferences change how
 * records are read. The field splitter is also tested alone, since quotes work differently with
 * tabs than with commas or semicolons.
 */
#include "engine/src/actions/csv_to_markdown_table.h"

#include <gtest/gtest.h>

#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::context_with;
using action_testing::detection_of;
using action_testing::signal;
using action_testing::suggest;
using action_testing::transform;
using actions::csv_to_markdown_table::split_fields;

const actions::csv_to_markdown_table::CsvToMarkdownTableAction kTable;

// A csv signal of at least 0.5 is required, and a stronger json signal ahead of it does not block
// the offer. Markdown anywhere among the target's preferences raises the priority from 5 to 45;
// Prose alone does not.
TEST(CsvToMarkdownTable, Priority) {
  const std::string text = "a,b\n1,2";
  // Only the priority varies between the expected drafts, so the helper takes nothing else.
  const auto draft = [](int priority) {
    return std::vector<ProviderActionDraft>{{"csv-to-markdown-table", "Convert to Markdown table", priority, false}};
  };
  EXPECT_EQ(suggest(kTable, text, detection_of(text, {signal("csv", 0.5)})), draft(5));
  EXPECT_EQ(suggest(kTable, text, detection_of(text, {signal("csv", 0.5)}, {}, context_with({ContentKind::Markdown}))),
            draft(45));
  EXPECT_EQ(
      suggest(kTable, text,
              detection_of(text, {signal("csv", 0.5)}, {}, context_with({ContentKind::Prose, ContentKind::Markdown}))),
      draft(45));
  EXPECT_EQ(suggest(kTable, text, detection_of(text, {signal("csv", 0.5)}, {}, context_with({ContentKind::Prose}))),
            draft(5));
  EXPECT_EQ(suggest(kTable, text, detection_of(text, {signal("json", 0.9), signal("csv", 0.7)})), draft(5));
  EXPECT_TRUE(suggest(kTable, text, detection_of(text, {signal("csv", 0.49)})).empty());
  EXPECT_TRUE(suggest(kTable, text, detection_of(text)).empty());
  EXPECT_EQ(kTable.requires_target_capability(), (std::vector<ContentKind>{ContentKind::Markdown, ContentKind::Prose}));
}

TEST(CsvToMarkdownTable, Tables) {
  struct Case {
    const char* name;
    std::string csv;
    std::string table;
    std::string note;
  };
  // The widest record sets the column count and shorter rows get empty cells, the header included:
  // `a,b` above `1,2,3` gains a third blank heading. A vertical bar is escaped because it would
  // otherwise end the cell. Line breaks in a quoted cell, with the space around them, become one
  // space, and the note counts such cells, not breaks: Ada's cell has two breaks and counts once.
  // Blank records add no row.
  const std::vector<Case> cases = {
      {"catalogue example", "name,role\nJean-Luc,Admiral\nGeordi,Engineer",
       "| name | role |\n| --- | --- |\n| Jean-Luc | Admiral |\n| Geordi | Engineer |", ""},
      {"tab-separated", "a\tb\n1\t2\n", "| a | b |\n| --- | --- |\n| 1 | 2 |", ""},
      {"semicolon-separated", "a;b;c\n1;2;3\n4;5;6", "| a | b | c |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |",
       ""},
      {"vertical bar in a cell", "a,b\n\"x|y\",2\n3,4", "| a | b |\n| --- | --- |\n| x\\|y | 2 |\n| 3 | 4 |", ""},
      {"rows of unequal length", "a,b\n1,2,3", "| a | b |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |", ""},
      {"surrounding spaces", "  a , \" b \" \n 1 ,2  \n", "| a | b |\n| --- | --- |\n| 1 | 2 |", ""},
      {"one multi-line cell", "name,notes\nAda,\"first line\n  second line\n\"\nBob,x",
       "| name | notes |\n| --- | --- |\n| Ada | first line second line |\n| Bob | x |", "Joined 1 multi-line cell"},
      {"two multi-line cells", "a,b\n\"1\n2\",\"3\r\n4\"\n5,6", "| a | b |\n| --- | --- |\n| 1 2 | 3 4 |\n| 5 | 6 |",
       "Joined 2 multi-line cells"},
      {"quotes inside a comma-separated field", "x,y\nab\"c,d\"e,f\n1,2",
       "| x | y |\n| --- | --- |\n| abc,de | f |\n| 1 | 2 |", ""},
      {"doubled quotes", "x,y\n\"say \"\"hi\"\"\",2\n3,4", "| x | y |\n| --- | --- |\n| say \"hi\" | 2 |\n| 3 | 4 |",
       ""},
      {"single line", "a,b,c", "| a | b | c |\n| --- | --- | --- |", ""},
      {"blank text", " \n\t\n ", "|  |\n|  |", ""},
      {"empty text", "", "|  |\n|  |", ""},
      {"blank records dropped without a reading", "a,b\n\n1,2,3\n\n",
       "| a | b |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = transform(kTable, c.csv, detection_of(c.csv, {signal("csv", 0.9)}));
    EXPECT_EQ(out.text, c.table);
    EXPECT_EQ(out.messages, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
}

TEST(CsvToMarkdownTable, ProseSourceReadsRecordsAsLines) {
  const std::string csv = "a,b\n\"x\ny\",2\n3,4";
  // Not const, because the same Detection is reused with one field changed. The quoted reading
  // must therefore be taken before the change.
  Detection d = detection_of(csv, {signal("csv", 0.9)});
  const auto quoted = transform(kTable, csv, d);
  EXPECT_EQ(quoted.text, "| a | b |\n| --- | --- |\n| x y | 2 |\n| 3 | 4 |");
  EXPECT_EQ(quoted.messages, std::vector<std::string>{"Joined 1 multi-line cell"});
  // With a Prose source, a line break ends the record even inside quotes. The second record is
  // then `"x`, giving `x`, and the third is `y",2`, whose quote opens after `y` and swallows the
  // comma, giving the single cell `y,2`. No cell spans lines any more, so the note goes too.
  d.source.preferences = {ContentKind::Prose};
  // Line by line, each quote opens a section that runs to the end of its line.
  const auto lines = transform(kTable, csv, d);
  EXPECT_EQ(lines.text, "| a | b |\n| --- | --- |\n| x |  |\n| y,2 |  |\n| 3 | 4 |");
  EXPECT_TRUE(lines.messages.empty());
}

TEST(CsvToMarkdownTable, FieldSplitting) {
  struct Case {
    std::string record;
    char delimiter;
    std::vector<std::string> fields;
  };
  // With a comma or semicolon, a quote may open anywhere in a field, hides delimiters until it
  // closes, and is removed; left open, it runs to the end of the record. With a tab, every tab
  // splits, and quotes are removed only when they enclose the whole field, so `"x"y` keeps them; a
  // carriage return after the closing quote is tolerated and kept. A doubled quote inside a quoted
  // field becomes one in both modes. An empty record is one empty field, and a trailing delimiter
  // adds another.
  const std::vector<Case> cases = {
      {"a,b,", ',', {"a", "b", ""}},
      {"", ',', {""}},
      {"ab\"c,d\"e", ',', {"abc,de"}},
      {"\"a\"\"b\",c", ',', {"a\"b", "c"}},
      {"\"open,never closed", ',', {"open,never closed"}},
      {"a;\"b;c\";d", ';', {"a", "b;c", "d"}},
      {"ab\"c\td", '\t', {"ab\"c", "d"}},
      {"\"x\"y\tz", '\t', {"\"x\"y", "z"}},
      {"\"x\ty\"\tz", '\t', {"\"x", "y\"", "z"}},
      {"\"a\"\"b\"\tc", '\t', {"a\"b", "c"}},
      {"\"quoted\"", '\t', {"quoted"}},
      {"\"line\nbreak\"\tz", '\t', {"line\nbreak", "z"}},
      {"\"unclosed\tz", '\t', {"\"unclosed", "z"}},
      {"a\t\"b\"\r", '\t', {"a", "b\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_fields(c.record, c.delimiter), c.fields) << c.record;
}

}  // namespace
}  // namespace tervo::engine
