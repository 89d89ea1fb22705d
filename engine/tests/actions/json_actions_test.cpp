/*
 * Checks four JSON text actions by handing their providers to the shared helpers. A case builds a
 * Detection for its text, asks for the offer through suggest or the result through transform, and
 * compares the whole answer. The minify and prettify offers need a strong json signal and split
 * the texts by layout, while the string actions are judged on the text alone. Input that cannot be
 * decoded is expected back unchanged with one note, not as an exception.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/escape_json_string.h"
#include "engine/src/actions/minify_json.h"
#include "engine/src/actions/prettify_json.h"
#include "engine/src/actions/unescape_json_string.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::detection_of;
using action_testing::signal;
using action_testing::suggest;
using action_testing::transform;

// The tests below share these const providers, so a case must not count on state left behind by
// another one.
const actions::minify_json::MinifyJsonAction kMinify;
const actions::prettify_json::PrettifyJsonAction kPrettify;
const actions::escape_json_string::EscapeJsonStringAction kEscape;
const actions::unescape_json_string::UnescapeJsonStringAction kUnescape;

// Offers are compared as whole drafts: a label or priority changed in a provider must be changed
// here too, or the cases that expect an offer fail.
const ProviderActionDraft kMinifyDraft{"minify-json", "Minify JSON", 30, false};
const ProviderActionDraft kPrettifyDraft{"prettify-json", "Prettify JSON", 25, false};
const ProviderActionDraft kEscapeDraft{"escape-json-string", "Escape as JSON string", 18, false};
const ProviderActionDraft kUnescapeDraft{"unescape-json-string", "Unescape JSON string", 22, false};

// nested(2) is "[[]]". The cases use it to stand on both sides of the depth limit, where 128
// levels pass and 129 do not.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Which of minify-json and prettify-json a text with one json signal is offered.
TEST(JsonReformat, SuggestionRules) {
  struct Case {
    std::string text;
    double confidence;
    bool minify;
    bool prettify;
  };
  // A confidence of 0.95 is enough and 0.94 is not. Text that still has a line break after
  // trimming goes to minify, one-line text to prettify. Prettify also drops out when it would
  // change nothing, so "{}" gets no offer while "{ }" does. The wrapping brackets add a level:
  // around nested(127) they make 128, which still passes.
  const std::vector<Case> cases = {
      {"{\n  \"a\": 1,\n  \"b\": [1, 2]\n}", 0.95, true, false},
      {"{\"a\": 1, \"b\": [1, 2]}", 0.95, false, true},
      {"{\n  \"a\": 1\n}", 0.94, false, false},
      {"{\"a\":1}", 0.94, false, false},
      {"{}", 0.95, false, false},
      {"{ }", 0.95, false, true},
      {"  [1,2]  \n", 0.95, false, true},  // trimmed, one line
      {"{\n  \"a\": 1,\n}", 0.95, false, false},
      {"[1]\n", 0.95, false, true},
      {"[]", 0.95, false, false},  // the pretty form equals the text
      {"5", 0.95, false, false},
      {"\"x\"", 0.95, false, false},
      {nested(128), 0.95, false, true},
      {nested(129), 0.95, false, false},
      {"[\n" + nested(129) + "\n]", 0.95, false, false},
      {"[\n" + nested(127) + "\n]", 0.95, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const Detection d = detection_of(c.text, {signal("json", c.confidence)});
    // Comparing vectors also checks the number of drafts, so a provider that returned its draft
    // twice would fail.
    EXPECT_EQ(suggest(kMinify, c.text, d), c.minify ? std::vector{kMinifyDraft} : std::vector<ProviderActionDraft>{});
    EXPECT_EQ(suggest(kPrettify, c.text, d),
              c.prettify ? std::vector{kPrettifyDraft} : std::vector<ProviderActionDraft>{});
  }
}

TEST(JsonReformat, OnlyTheFirstQualifyingJsonSignalCounts) {
  const std::string text = "{\"a\": 1}";
  // Signals of other formats and weaker json signals are passed over.
  const Detection d = detection_of(text, {signal("yaml", 0.99), signal("json", 0.5), signal("json", 0.95)});
  // The usable signal stands third, behind a json signal at 0.5. A provider that gave up at the
  // first json signal would offer nothing here.
  EXPECT_EQ(suggest(kPrettify, text, d), std::vector{kPrettifyDraft});
  EXPECT_TRUE(suggest(kPrettify, text, detection_of(text, {signal("yaml", 0.99)})).empty());
}

TEST(JsonReformat, Transforms) {
  struct Case {
    std::string in;
    std::string minified;
    std::string pretty;
  };
  // Numbers are read and written anew: 1.50 becomes 1.5 and 1e2 becomes 100.0.
  // 12345678901234567890 still fits an unsigned 64-bit integer and keeps its digits, while the
  // 21-digit number does not and turns into a rounded double. A repeated key keeps its first place
  // but takes the last value, so a, b, a gives a=3 and then b=2.
  const std::vector<Case> cases = {
      {"{\n  \"name\": \"Ada\",\n  \"id\": 7\n}", "{\"name\":\"Ada\",\"id\":7}",
       "{\n  \"name\": \"Ada\",\n  \"id\": 7\n}"},
      {"[1,[2,3],{}]", "[1,[2,3],{}]", "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]"},
      {"{\"n\": [1.50, 100, 1e2, -0.0, 12345678901234567890, -9223372036854775808, 123456789012345678901]}",
       "{\"n\":[1.5,100,100.0,-0.0,12345678901234567890,-9223372036854775808,1.2345678901234568e20]}",
       "{\n  \"n\": [\n    1.5,\n    100,\n    100.0,\n    -0.0,\n    12345678901234567890,\n"
       "    -9223372036854775808,\n    1.2345678901234568e20\n  ]\n}"},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\":3,\"b\":2}", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
      {" { } ", "{}", "{}"},
      {"{\"s\": \"\\u00e9/\\u001F\\u007f\\t\"}", "{\"s\":\"é/\\u001f\x7f\\t\"}", "{\n  \"s\": \"é/\\u001f\x7f\\t\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Detection d = detection_of(c.in, {signal("json", 0.95)});
    const auto minified = transform(kMinify, c.in, d);
    EXPECT_EQ(minified.text, c.minified);
    EXPECT_TRUE(minified.messages.empty());
    const auto pretty = transform(kPrettify, c.in, d);
    EXPECT_EQ(pretty.text, c.pretty);
    EXPECT_TRUE(pretty.messages.empty());
    // The free function must agree with the provider, which goes on to wrap the same text in a
    // TransformOutput.
    EXPECT_EQ(actions::prettify_json::prettify(c.in), c.pretty);
  }
}

TEST(JsonReformat, UnparseableInputComesBackWithOneNote) {
  // nested(129) is well-formed and fails on depth alone, yet gets the same note as a syntax error.
  // "[1] [2]" fails because a second value follows the first.
  for (const std::string& text :
       std::vector<std::string>{"{\n  \"a\": 1,\n}", "{'a': 1}", "[1] [2]", "// c\n{}", "NaN", nested(129), ""}) {
    SCOPED_TRACE(text);
    const Detection d = detection_of(text, {signal("json", 0.95)});
    // The signal is as strong as in the passing cases, so the parse alone decides the outcome
    // here.
    EXPECT_EQ(transform(kMinify, text, d), (TransformOutput{text, {"minify-json: could not parse JSON"}}));
    EXPECT_EQ(transform(kPrettify, text, d), (TransformOutput{text, {"prettify-json: could not parse JSON"}}));
  }
  EXPECT_EQ(actions::prettify_json::prettify("{"), std::nullopt);
}

TEST(JsonStringActions, SuggestionRules) {
  struct Case {
    std::string text;
    bool escape;
    bool unescape;
  };
  // A quote, a backslash, a control character, DEL or U+0085 makes a text worth escaping; a
  // no-break space does not. If the trimmed text is already a JSON string, unescape is offered
  // instead, so no row expects both.
  const std::vector<Case> cases = {
      {"just words 123", false, false},
      {"tab\there", true, false},
      {"say \"hi\"", true, false},
      {"C:\\path", true, false},
      {"line\nbreak", true, false},
      {"del\x7fhere", true, false},
      {"nel\u0085here", true, false},
      {"nbsp\u00a0is fine", false, false},
      {"\"a\\nb\"", false, true},
      {"  \"a\\nb\"  \n", false, true},
      {"\"\"", false, true},
      {"\"plain\"", false, true},
      {"\"a\nb\"", true, false},  // a raw line break: not a JSON string
      {"{\"a\": \"b\"}", true, false},
      {"[\"a\"]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Detection d = detection_of(c.text);
    EXPECT_EQ(suggest(kEscape, c.text, d), c.escape ? std::vector{kEscapeDraft} : std::vector<ProviderActionDraft>{});
    EXPECT_EQ(suggest(kUnescape, c.text, d),
              c.unescape ? std::vector{kUnescapeDraft} : std::vector<ProviderActionDraft>{});
  }
}

TEST(JsonStringActions, EscapeWritesTheLiteral) {
  // Outer blanks belong to the text and end up inside the literal. DEL and U+2028 are written as
  // they stand, although DEL is enough to bring up the offer. When adding rows, remember that a
  // C++ \x escape swallows all hex digits after it, so the next letter must not be a to f.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"She said \"hello\" twice.\nThen she left.", "\"She said \\\"hello\\\" twice.\\nThen she left.\""},
      {"  padded\t", "\"  padded\\t\""},
      {std::string("a\x01z"), "\"a\\u0001z\""},
      {"\b\f\r\x1f", "\"\\b\\f\\r\\u001f\""},
      {"é / \x7f \u2028", "\"é / \x7f \u2028\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"", "\"\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(transform(kEscape, in, detection_of(in)), (TransformOutput{out, {}})) << in;
  }
}

TEST(JsonStringActions, UnescapeDecodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"She said \\\"hello\\\" twice.\\nThen she left.\"", "She said \"hello\" twice.\nThen she left."},
      {"\"\"", ""},
      {" \"\\u00e9\\ud83d\\ude00\\/\" ", "é😀/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(transform(kUnescape, in, detection_of(in)), (TransformOutput{out, {}})) << in;
  }
  // The last entry is a lone high surrogate, which has no character to decode to and so fails like
  // plain text.
  for (const std::string in : {"\"a\nb\"", "plain", "[\"a\"]", "\"\\ud800\""}) {
    EXPECT_EQ(transform(kUnescape, in, detection_of(in)),
              (TransformOutput{in, {"unescape-json-string: not a JSON string"}}))
        << in;
  }
}

TEST(JsonStringActions, EscapeAndUnescapeRoundTrip) {
  // Mixes quotes, line breaks, a tab, a non-ASCII letter, a control character and a backslash. The
  // round trip alone would miss an error that both directions share; the tables above pin the
  // exact forms.
  const std::string text = "{\"k\": [1, \"two\"]}\n\ttab \u00e9 \x01 \\ end";
  const std::string literal = transform(kEscape, text, detection_of(text)).text;
  EXPECT_EQ(transform(kUnescape, literal, detection_of(literal)).text, text);
}

}  // namespace
}  // namespace tervo::engine
