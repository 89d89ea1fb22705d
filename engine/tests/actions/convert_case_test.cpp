/*
 * Tests an action that recases identifiers, from its catalogue data down to its steps. Text is
 * first split into lowercase words, and those words are then joined in the style named by an
 * action id; the tests take each step alone before checking the offer and the full transform. The
 * offer is stricter than the transform: it looks at length, characters and detections, and leaves
 * out a style the text already has. When a conversion changes nothing, the original text returns
 * with a note.
 */
#include "engine/src/actions/convert_case.h"

#include <gtest/gtest.h>

#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using convert_case::ConvertCaseAction;
using Words = std::vector<std::string>;

TEST(ConvertCase, CatalogueEntry) {
  const ConvertCaseAction p;
  EXPECT_EQ(p.id(), "convert-case");
  EXPECT_EQ(p.catalog_label(), "Convert case");
  EXPECT_EQ(p.description(), "Recase an identifier between camelCase, snake_case, kebab-case, and similar styles.");
  EXPECT_EQ(p.category(), ActionCategory::Text);
  EXPECT_EQ(p.action_ids(),
            (Words{"to-camel-case", "to-pascal-case", "to-snake-case", "to-kebab-case", "to-constant-case"}));
  EXPECT_TRUE(p.keeps_document());
  EXPECT_FALSE(p.safety_critical());
  EXPECT_EQ(p.output_destroys(), OutputDestroys::none());
  EXPECT_TRUE(p.requires_target_capability().empty());
  const std::vector<ActionExample> expected{
      {"to-camel-case", "camelCase", "user account id", "userAccountId"},
      {"to-snake-case", "snake_case", "userAccountId", "user_account_id"},
      {"to-constant-case", "CONSTANT_CASE", "user account id", "USER_ACCOUNT_ID"},
  };
  EXPECT_EQ(p.examples(), expected);
  expect_examples_hold(p);
}

// A capital starts a new word after a lowercase letter or a digit, and a run of capitals gives its
// last one to the word that follows: `HTTPServer2Go` yields `http`, `server2`, `go`. A digit does
// not start a word. Spaces, dashes and underscores separate, and repeated or outer ones produce no
// empty words. A tab is no separator and stays inside its word.
TEST(ConvertCase, ToWords) {
  const struct {
    std::string_view text;
    Words words;
  } cases[] = {
      {"userAccountId", {"user", "account", "id"}},
      {"XMLParser", {"xml", "parser"}},
      {"step2Done", {"step2", "done"}},
      {"user account id", {"user", "account", "id"}},
      {"user-account_id", {"user", "account", "id"}},
      {"  a--b  ", {"a", "b"}},
      {"HTTPServer2Go", {"http", "server2", "go"}},
      {"ÉcoleNormale", {"école", "normale"}},
      {"", {}},
      {"tab\tinside", {"tab\tinside"}},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_case::to_words(c.text), c.words) << c.text;
}

TEST(ConvertCase, RecaseAndTitle) {
  const Words words{"xml", "parser"};
  EXPECT_EQ(convert_case::recase(words, "to-camel-case"), "xmlParser");
  EXPECT_EQ(convert_case::recase(words, "to-pascal-case"), "XmlParser");
  EXPECT_EQ(convert_case::recase(words, "to-snake-case"), "xml_parser");
  EXPECT_EQ(convert_case::recase(words, "to-kebab-case"), "xml-parser");
  EXPECT_EQ(convert_case::recase(words, "to-constant-case"), "XML_PARSER");
  // An unknown style id yields no value instead of an empty string, which lets the caller tell it
  // from a real result.
  EXPECT_EQ(convert_case::recase(words, "to-title-case"), std::nullopt);
  EXPECT_EQ(convert_case::title("straße"), "Straße");
  // Uppercasing `ß` gives two letters, so a result can be longer than its input; code here must
  // not assume that case changes keep the length.
  EXPECT_EQ(convert_case::title("ßa"), "SSa");
  EXPECT_EQ(convert_case::title(""), "");
  EXPECT_EQ(convert_case::recase({"straße"}, "to-constant-case"), "STRASSE");
  EXPECT_EQ(convert_case::recase({"straße", "x"}, "to-constant-case"), "STRASSE_X");
}

TEST(ConvertCase, OfferedStyles) {
  const ConvertCaseAction p;
  // The style that would reproduce the trimmed text is left out, so `userAccountId` gets four
  // offers and `hello world` all five. Nothing is offered for a single word, text without letters,
  // a leading dash, characters such as `.` or `/`, or several lines. The long row has 33 + 1 + 31
  // = 65 characters, one over the limit.
  const struct {
    std::string text;
    Words ids;
  } cases[] = {
      {"userAccountId", {"to-pascal-case", "to-snake-case", "to-kebab-case", "to-constant-case"}},
      {"hello world", {"to-camel-case", "to-pascal-case", "to-snake-case", "to-kebab-case", "to-constant-case"}},
      {"USER_ACCOUNT_ID", {"to-camel-case", "to-pascal-case", "to-snake-case", "to-kebab-case"}},
      {"  user_id\n", {"to-camel-case", "to-pascal-case", "to-kebab-case", "to-constant-case"}},
      {"hello", {}},
      {"file.txt", {}},
      {"a/b c", {}},
      {"12 34", {}},
      {"-leading dash", {}},
      {std::string(33, 'a') + " " + std::string(31, 'b'), {}},  // 65 characters
      {"two\nlines", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(offered(p, c.text), c.ids) << c.text;
  // 64 characters are still offered.
  EXPECT_EQ(offered(p, std::string(32, 'a') + " " + std::string(31, 'b')).size(), 5u);

  const auto d = drafts(p, "hello world");
  // Must be fatal, because the next two lines index the vector and would read out of range if
  // fewer drafts came back.
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0], (ProviderActionDraft{"to-camel-case", "camelCase", 28, false}));
  EXPECT_EQ(d[4], (ProviderActionDraft{"to-constant-case", "CONSTANT_CASE", 28, false}));
}

TEST(ConvertCase, DetectionsPreventTheOffer) {
  const ConvertCaseAction p;
  // A signal at 0.5 marks the text as a structured format and withholds all styles; 0.49 is just
  // too weak to do so.
  EXPECT_TRUE(offered(p, "hello world", detection({signal("yaml", 0.5)})).empty());
  EXPECT_EQ(offered(p, "hello world", detection({signal("yaml", 0.49)})).size(), 5u);
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  const Entity whole{EntityType::Uuid, uuid, {0, uuid.size()}, std::nullopt};
  // The entity equals the text once its outer spaces are trimmed, so the text is a known value and
  // recasing it would spoil it.
  EXPECT_TRUE(offered(p, " " + uuid + " ", detection({}, {whole})).empty());
  const Entity part{EntityType::Uuid, "hello", {0, 5}, std::nullopt};
  // An entity covering only `hello` out of `hello world` does not stand in the way.
  EXPECT_EQ(offered(p, "hello world", detection({}, {part})).size(), 5u);
}

TEST(ConvertCase, Transform) {
  const ConvertCaseAction p;
  // Outer spaces are dropped by a successful conversion, as `  Hello World  ` shows, and no
  // message is added.
  const struct {
    std::string_view action;
    std::string_view text;
    std::string_view out;
  } cases[] = {
      {"to-camel-case", "XMLParser", "xmlParser"},         {"to-pascal-case", "XMLParser", "XmlParser"},
      {"to-snake-case", "XMLParser", "xml_parser"},        {"to-kebab-case", "XMLParser", "xml-parser"},
      {"to-constant-case", "XMLParser", "XML_PARSER"},     {"to-snake-case", "step2Done", "step2_done"},
      {"to-snake-case", "  Hello World  ", "hello_world"}, {"to-constant-case", "straße x", "STRASSE_X"},
  };
  for (const auto& c : cases) {
    const TransformOutput out = apply(p, c.action, c.text);
    EXPECT_EQ(out.text, c.out) << c.action << " " << c.text;
    EXPECT_TRUE(out.messages.empty());
  }
}

// The three calls reach the same note by different routes: the text already has the style, it is
// one word that the style leaves alone, or the id is unknown. Outer spaces survive here because
// the input is returned, not the rejoined words.
TEST(ConvertCase, NothingToConvertKeepsTheTextWithANote) {
  const ConvertCaseAction p;
  const std::vector<std::string> note{"convert-case: no conversion applied"};
  EXPECT_EQ(apply(p, "to-camel-case", "helloWorld"), (TransformOutput{"helloWorld", note}));
  EXPECT_EQ(apply(p, "to-camel-case", " hello "), (TransformOutput{" hello ", note}));
  EXPECT_EQ(apply(p, "to-title-case", "hello world"), (TransformOutput{"hello world", note}));
}

}  // namespace
}  // namespace tervo::engine::actions
