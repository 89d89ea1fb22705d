/*
 * Tests three text actions that share the same helpers: wrapping text in a code fence, listing the
 * email addresses in a text, and stripping separators from a number or code. Each table row builds
 * a Detection from its text, plus any signals, entities or target context it needs, and passes it
 * to both suggest and transform. The email and separator tests also run the transform where no
 * offer is made, because the two answers are independent there. The separator tests additionally
 * check the parser that picks the single candidate line.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/extract_emails.h"
#include "engine/src/actions/strip_separators.h"
#include "engine/src/actions/wrap_codeblock.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::context_with;
using action_testing::detection_of;
using action_testing::entity;
using action_testing::signal;
using action_testing::suggest;
using action_testing::transform;

const actions::wrap_codeblock::CodeBlockAction kWrap;
const actions::extract_emails::ExtractEmailsAction kEmails;
const actions::strip_separators::StripSeparatorsAction kSeparators;

TEST(WrapCodeblock, FenceLanguageAndPriority) {
  // One detection scenario. Rows whose `priority` is absent leave `output` and `block` as fillers,
  // because the loop moves on before comparing them.
  struct Case {
    const char* name;
    std::vector<FormatSignal> formats;
    std::optional<AppContext> target;
    std::optional<int> priority;  // absent: not offered
    std::string output;
    CodeBlockInfo block;
  };
  // The same text serves all rows, so differences in language or priority can come only from the
  // signals and the target, not from the content.
  const std::string json = "{\"a\":1}";
  // The fence names a language only when the target lists RenderedMarkdown as well as Markdown, in
  // either order; the reported block carries the language regardless. A signal's own language
  // attribute wins over its format name, so csv with `tsv` gives `tsv`, and a code signal without
  // one gives a bare fence. Text and Markup signals are passed over even when stronger: url 0.99
  // and html 0.9 yield to yaml 0.6. Priority is 50 with a Markdown target and 10 with no target.
  const std::vector<Case> cases = {
      {"data signal, target with 6",
       {signal("json", 0.95)},
       context_with({ContentKind::Markdown}),
       50,
       "```\n{\"a\":1}\n```",
       CodeBlock{"json"}},
      {"data signal, target with 6 and 7",
       {signal("json", 0.95)},
       context_with({ContentKind::Markdown, ContentKind::RenderedMarkdown}),
       50,
       "```json\n{\"a\":1}\n```",
       CodeBlock{"json"}},
      {"no target", {signal("json", 0.95)}, std::nullopt, 10, "```\n{\"a\":1}\n```", CodeBlock{"json"}},
      {"code with language",
       {signal("code", 0.8, FormatCategory::Code, "python")},
       context_with({ContentKind::RenderedMarkdown, ContentKind::Markdown}),
       50,
       "```python\n{\"a\":1}\n```",
       CodeBlock{"python"}},
      {"code without language",
       {signal("code", 0.8, FormatCategory::Code)},
       context_with({ContentKind::Markdown, ContentKind::RenderedMarkdown}),
       50,
       "```\n{\"a\":1}\n```",
       CodeBlock{std::nullopt}},
      {"first data or code signal decides",
       {signal("url", 0.99, FormatCategory::Text), signal("html", 0.9, FormatCategory::Markup), signal("yaml", 0.6),
        signal("json", 0.5)},
       context_with({ContentKind::Markdown, ContentKind::RenderedMarkdown}),
       50,
       "```yaml\n{\"a\":1}\n```",
       CodeBlock{"yaml"}},
      {"data signal with a language attribute",
       {signal("csv", 0.7, FormatCategory::Data, "tsv")},
       context_with({ContentKind::Markdown, ContentKind::RenderedMarkdown}),
       50,
       "```tsv\n{\"a\":1}\n```",
       CodeBlock{"tsv"}},
      {"prose",
       {signal("url", 0.9, FormatCategory::Text)},
       context_with({ContentKind::Markdown}),
       std::nullopt,
       "",
       {}},
      {"markup only", {signal("html", 0.9, FormatCategory::Markup)}, std::nullopt, std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection d = detection_of(json, c.formats, {}, c.target);
    const auto drafts = suggest(kWrap, json, d);
    if (!c.priority) {
      EXPECT_TRUE(drafts.empty());
      continue;
    }
    EXPECT_EQ(drafts, (std::vector<ProviderActionDraft>{{"wrap-codeblock", "Wrap in code block", *c.priority, false}}));
    EXPECT_EQ(transform(kWrap, json, d), (TransformOutput{c.output, {}}));
    // The language is reported apart from the text, so a consumer can learn it even when the fence
    // is bare, as in the first row.
    EXPECT_EQ(kWrap.output_code_block(ActionInput::of(json, d)), c.block);
  }
  // Only Markdown is required; RenderedMarkdown affects the language tag and not whether the
  // target qualifies.
  EXPECT_EQ(kWrap.requires_target_capability(), std::vector<ContentKind>{ContentKind::Markdown});
}

TEST(ExtractEmails, ListsAndNotes) {
  // `offered` concerns the suggestion only; `output` and `note` are checked in every row.
  struct Case {
    std::string text;
    std::vector<std::string> emails;  // entity values, in order of occurrence
    bool offered;
    std::string output;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"Ask jane@example.com or ops@example.org for access.",
       {"jane@example.com", "ops@example.org"},
       true,
       "jane@example.com\nops@example.org",
       "Extracted 2 emails"},
      {"Jane@Example.com wrote to jane@example.COM and bob@x.io",
       {"Jane@Example.com", "jane@example.COM", "bob@x.io"},
       true,
       "Jane@Example.com\nbob@x.io",
       "Extracted 2 emails; collapsed 1 duplicate"},
      {"a@x.io a@x.io A@X.IO",
       {"a@x.io", "a@x.io", "A@X.IO"},
       true,
       "a@x.io",
       "Extracted 1 email; collapsed 2 duplicates"},
      {"ÉMILE@x.fr and émile@x.fr",
       {"ÉMILE@x.fr", "émile@x.fr"},
       true,
       "ÉMILE@x.fr",
       "Extracted 1 email; collapsed 1 duplicate"},
      {"  jane@example.com\nops@example.org\n",
       {"jane@example.com", "ops@example.org"},
       false,
       "jane@example.com\nops@example.org",
       "Extracted 2 emails"},
      {"jane@example.com", {"jane@example.com"}, false, "jane@example.com", "Extracted 1 email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Entity> entities;
    for (const std::string& v : c.emails) {
      std::size_t n = 0;
      for (const Entity& e : entities) n += e.value == v ? 1 : 0;
      entities.push_back(entity(EntityType::Email, c.text, v, n));
    }
    const Detection d = detection_of(c.text, {}, entities);
    const std::vector<ProviderActionDraft> offered = {{"extract-emails", "Extract emails", 35, false}};
    EXPECT_EQ(suggest(kEmails, c.text, d), c.offered ? offered : std::vector<ProviderActionDraft>{});
    EXPECT_EQ(transform(kEmails, c.text, d), (TransformOutput{c.output, {c.note}}));
  }
  // Without email entities there is no list to build, so the text must come back whole and without
  // a note, not as an empty result.
  const std::string none = "no addresses here";
  EXPECT_TRUE(suggest(kEmails, none, detection_of(none)).empty());
  EXPECT_EQ(transform(kEmails, none, detection_of(none)), (TransformOutput{none, {}}));
}

TEST(StripSeparators, QualifyingCandidates) {
  // The label names just the separators found: spaces, dashes or both. En dash (U+2013) and minus
  // sign (U+2212) count as dashes. Surrounding blank space is trimmed and does not affect the
  // label, while a leading plus and one pair of parentheses survive: `(415) 555-0132` becomes
  // `(415)5550132`. Strings shaped like dates qualify only if they cannot be one.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"4111-1111-1111-1111", "Remove dashes", "4111111111111111"},
      {"+1 415-555-0132", "Remove spaces and dashes", "+14155550132"},
      {"  4111 1111 1111 1111 \n\n", "Remove spaces", "4111111111111111"},
      {"DE89 3704 0044 0532 0130 00", "Remove spaces", "DE89370400440532013000"},
      {"550e8400-e29b-41d4-a716-446655440000", "Remove dashes", "550e8400e29b41d4a716446655440000"},
      {"ABC-DEF", "Remove dashes", "ABCDEF"},
      {"123 456", "Remove spaces", "123456"},
      {"(415) 555-0132", "Remove spaces and dashes", "(415)5550132"},
      {"12\u201334\u201356", "Remove dashes", "123456"},
      {"AB\u2212CD", "Remove dashes", "ABCD"},
      {"1234-56", "Remove dashes", "123456"},
      {"2024-13-01", "Remove dashes", "20241301"},  // no month 13
      {"13-13-2024", "Remove dashes", "13132024"},  // neither order is a date
      {"\r\n4111 1111\r\n", "Remove spaces", "41111111"},
  };
  for (const auto& [text, label, output] : cases) {
    SCOPED_TRACE(text);
    const Detection d = detection_of(text);
    // The last draft field is true here, unlike in the drafts of the other two actions above.
    EXPECT_EQ(suggest(kSeparators, text, d), (std::vector<ProviderActionDraft>{{"strip-separators", label, 45, true}}));
    EXPECT_EQ(transform(kSeparators, text, d), (TransformOutput{output, {}}));
  }
}

TEST(StripSeparators, CandidatesThatDoNotQualify) {
  // Possible dates are refused year first, day first and month first, since stripping them would
  // destroy meaning. Also refused are text with no separator to strip, a dash with a space beside
  // it, more than one line of content, and a line over 100 characters (101 ones plus ` 2` is 103).
  // Lowercase `abc-def` fails where `ABC-DEF` passes. A plus may stand only once and in front, and
  // parentheses must form a single well-ordered pair.
  for (const std::string& text : std::vector<std::string>{"2024-01-15",
                                                          "15-01-2024",
                                                          "1-12-2024",
                                                          "12-31-2024",
                                                          "10-20",
                                                          "-42",
                                                          "one - two",
                                                          "a -b",
                                                          "4111-\n1111",
                                                          "4111 1111\n2222 3333",
                                                          std::string(101, '1') + " 2",
                                                          "",
                                                          "   \n ",
                                                          "12345",
                                                          "A-B",
                                                          "AB-C",
                                                          "abc-def",
                                                          "deadbeef cafe",
                                                          "+",
                                                          "1+2 3",
                                                          "++1 2",
                                                          "(1 2",
                                                          "1) (2",
                                                          "(1)(2) 3",
                                                          "4111_1111 2",
                                                          "hello world",
                                                          "12 34.5",
                                                          "x-1"}) {
    SCOPED_TRACE(text);
    const Detection d = detection_of(text);
    EXPECT_TRUE(suggest(kSeparators, text, d).empty());
    // A refused candidate is returned exactly as given, outer white space included, so calling the
    // transform without an offer does no harm.
    EXPECT_EQ(transform(kSeparators, text, d), (TransformOutput{text, {}}));
  }
}

// The parser accepts text with exactly one non-blank line and returns that line trimmed. It does
// not look for separators: a hundred sevens pass here, so whether there is anything to strip must
// be decided afterwards.
TEST(StripSeparators, CandidateLines) {
  using actions::strip_separators::parse_candidate;
  EXPECT_EQ(parse_candidate("\n  12 34 \n\n"), "12 34");
  EXPECT_EQ(parse_candidate("12 34\nmore"), std::nullopt);
  EXPECT_EQ(parse_candidate("\r\n 12-34 \r\n\r\n"), "12-34");
  // The length limit applies to the trimmed line, so 10,000 surrounding newlines do not count
  // against it. A carriage return at the line's end is trimmed as well.
  EXPECT_EQ(parse_candidate(std::string(5000, '\n') + "12 34\r" + std::string(5000, '\n')), "12 34");
  EXPECT_EQ(parse_candidate("\n\n"), std::nullopt);
  EXPECT_EQ(parse_candidate(" \n\t\n"), std::nullopt);
  // The limit is inclusive: 100 characters are accepted and 101 are not.
  EXPECT_EQ(parse_candidate(std::string(100, '7')), std::string(100, '7'));
  EXPECT_EQ(parse_candidate(std::string(101, '7')), std::nullopt);
}

}  // namespace
}  // namespace tervo::engine
