/*
 * Checks the conversion of JSON to YAML and to .env lines, both through the providers and through
 * the free functions they are built on. The YAML half goes from whole documents down to the rules
 * that decide when a string needs quotes, since an unquoted "yes" or "1_000" could be read back as
 * another type. The .env half follows nested keys as they are flattened into one name and values
 * as they are written after the equals sign. Both providers want a json signal of 0.95 for an
 * offer, but transform works without one and returns unusable input with a note.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/json_to_env.h"
#include "engine/src/actions/json_to_yaml.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::detection_of;
using action_testing::signal;
using action_testing::suggest;
using action_testing::transform;
namespace yaml = actions::json_to_yaml;
namespace env = actions::json_to_env;

const yaml::JsonToYamlAction kYaml;
const env::JsonToEnvAction kEnv;

// An object can be offered both conversions, so the two drafts carry different priorities, 20 and
// 19.
const ProviderActionDraft kYamlDraft{"json-to-yaml", "Convert to YAML", 20, false};
const ProviderActionDraft kEnvDraft{"json-to-env", "Convert to .env", 19, false};

TEST(JsonToYaml, Layout) {
  // A mapping inside a sequence starts on the dash line, and its later keys line up two columns
  // further in: "- a: 1" is followed by "  b: 2". A sequence inside a sequence leaves the dash
  // alone on its line instead. Empty containers stay inline as [] or {}. Keys go through the same
  // quoting as values, hence "a:b" in quotes, and a repeated key keeps its first place with the
  // last value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"name\":\"Ada\",\"tags\":[\"math\",\"code\"]}", "name: Ada\ntags:\n  - math\n  - code"},
      {"{\"a\":{\"b\":1}}", "a:\n  b: 1"},
      {"[[1,2]]", "-\n  - 1\n  - 2"},
      {"[{\"a\":1,\"b\":2}]", "- a: 1\n  b: 2"},
      {"[{\"a\":{\"b\":1}}]", "- a:\n    b: 1"},
      {"[{\"a\":[1,{\"c\":2,\"d\":3}],\"b\":2}]", "- a:\n    - 1\n    - c: 2\n      d: 3\n  b: 2"},
      {"{\"a\":[[1],[]],\"b\":{\"c\":[{\"d\":null}]}}", "a:\n  -\n    - 1\n  - []\nb:\n  c:\n    - d: null"},
      {"{\"a\":[],\"b\":{},\"c\":null,\"d\":true,\"e\":false,\"f\":1.50,\"g\":-7,\"h\":1e2}",
       "a: []\nb: {}\nc: null\nd: true\ne: false\nf: 1.5\ng: -7\nh: 100.0"},
      {"{\"a:b\":1}", "\"a:b\": 1"},
      {"{\"a\":1,\"a\":2,\"b\":3}", "a: 2\nb: 3"},
      {"5", "5"},
      {"[]", "[]"},
      {"{}", "{}"},
      {" \"hello\" ", "hello"},
      {"\"yes\"", "\"yes\""},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(yaml::convert(json), expected);
    EXPECT_EQ(transform(kYaml, json, detection_of(json, {signal("json", 0.95)})), (TransformOutput{expected, {}}));
  }
  // Broken JSON gives no value at all here; turning that into a note is left to the provider.
  EXPECT_EQ(yaml::convert("{\"a\":"), std::nullopt);
}

TEST(JsonToYaml, StringsThatMustBeQuoted) {
  // Quoted, nothing to escape.
  for (const std::string s :
       {"yes", "No",  "~",     "null",    "OFF",        ".Inf",     "-.inf",     "12",    "1.5",   "1e3",
        "+12", ".5",  "5.",    "inf",     "-Infinity",  "NaN",      "0x1F",      "-0x1f", "0o17",  "0b101",
        "017", "0_7", "1_000", "1_000.5", "2024-01-05", "2024-1-5", "a #b",      "a:b",   "ends:", "-x",
        "@x",  "`x",  "'x",    "",        " lead",      "trail ",   "nbsp\u00a0"}) {
    // These need quotes for their meaning or their edges, not for a character to escape, so the
    // expected form is the string with a quote on both sides. Any colon is enough, as in "a:b",
    // but a hash counts only after a blank: "a #b" is quoted and "a#b" below is not.
    EXPECT_EQ(yaml::format_string(s), "\"" + s + "\"") << s;
  }
  // Quoted with escapes: the JSON ones, and \u escapes for the characters a
  // YAML reader would not give back as they stand.
  const std::vector<std::pair<std::string, std::string>> escaped = {
      {"\"x", "\"\\\"x\""},          {"a\tb", "\"a\\tb\""},         {"a\nb", "\"a\\nb\""},
      {"a\rb", "\"a\\rb\""},         {"a\x01z", "\"a\\u0001z\""},   {"a\x1fz", "\"a\\u001fz\""},
      {"a\x7fz", "\"a\\u007fz\""},   {"a\u0085b", "\"a\\u0085b\""}, {"a\u2028b", "\"a\\u2028b\""},
      {"a\u2029b", "\"a\\u2029b\""}, {"\ufeffa", "\"\\ufeffa\""},   {"x\\y\x7f", "\"x\\\\y\\u007f\""},
  };
  for (const auto& [s, expected] : escaped) EXPECT_EQ(yaml::format_string(s), expected) << s;
  // Plain.
  for (const std::string s : {"x-", "a#b", "0x", "0b", "12a", "hello world", "2024-01-15-", "24-01-15", "0o8", "0x1G",
                              "1.2.3", "y2k", "éclair", "a-b", "1_a", "a\u00a0b", "Ü", "+", "_"}) {
    // Near misses of the quoted forms: "0x" has no digits, 8 is not an octal digit, "24-01-15" has
    // a two-digit year and "0x1G" ends in a letter outside hex. A no-break space inside a word is
    // fine, while at the end it forces quotes.
    EXPECT_EQ(yaml::format_string(s), s) << s;
  }
}

TEST(JsonToYaml, Tests) {
  // Case does not matter to the keyword check, and the whole string has to match: "yess" and "tru"
  // are no keywords.
  for (const std::string s :
       {"n", "Y", "~", "no", "On", "YES", "off", "True", "NULL", ".inf", ".NaN", "false", "-.inf", "+.INF"})
    EXPECT_TRUE(yaml::looks_like_keyword(s)) << s;
  for (const std::string s : {"nil", "none", "yess", "", ".in", "tru"}) EXPECT_FALSE(yaml::looks_like_keyword(s)) << s;

  // This check covers the forms particular to YAML: a base prefix, a leading zero or underscores
  // between digits. Plain "12" is refused here although format_string quotes it, so ordinary
  // numbers must be caught by a separate check.
  for (const std::string s : {"0x1F", "0X_f", "+0o17", "0b1_0", "017", "0_0", "-00", "1_000", "1_0e1_0"})
    EXPECT_TRUE(yaml::looks_like_yaml_number(s)) << s;
  for (const std::string s : {"0x", "0b", "0o", "0xg", "0b2", "0o8", "08", "1", "-", "+", "", "12", "1_a", "_"})
    EXPECT_FALSE(yaml::looks_like_yaml_number(s)) << s;

  // Only the shape counts, four digits and then one or two and one or two, so 0000-00-00 passes
  // without being a real day.
  for (const std::string s : {"2024-01-15", "2024-1-5", "0000-00-00"}) EXPECT_TRUE(yaml::looks_like_yaml_date(s)) << s;
  for (const std::string s : {"2024-01-15-", "24-01-15", "2024-001-1", "2024-01", "2024/01/15", "2024-a-1"})
    EXPECT_FALSE(yaml::looks_like_yaml_date(s)) << s;
}

TEST(JsonToYaml, SuggestionRules) {
  // 5, [] and {} read the same in YAML, so once trimmed there is nothing to convert. The string is
  // offered because its quotes would go.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{\"a\":1}", true}, {"[1,2]", true}, {"\"hello\"", true}, {"5", false},
      {"[]", false},       {" {} ", false}, {"{\"a\":", false},
  };
  for (const auto& [text, offered] : cases) {
    EXPECT_EQ(suggest(kYaml, text, detection_of(text, {signal("json", 0.95)})),
              offered ? std::vector{kYamlDraft} : std::vector<ProviderActionDraft>{})
        << text;
  }
  EXPECT_TRUE(suggest(kYaml, "{\"a\":1}", detection_of("{\"a\":1}", {signal("json", 0.94)})).empty());
  const std::string bad = "{\"a\":1,}";
  // No signal is passed, which shows that transform does not repeat the confidence check and
  // reports the parse failure itself.
  EXPECT_EQ(transform(kYaml, bad, detection_of(bad)), (TransformOutput{bad, {"json-to-yaml: could not parse JSON"}}));
}

TEST(JsonToEnv, Lines) {
  struct Case {
    std::string json;
    std::string env;
    std::string note;
  };
  // Key parts are split at case changes, raised to upper case and joined with underscores, so
  // db.hostName becomes DB_HOST_NAME and XMLParser becomes XML_PARSER. A name that would start
  // with a digit gets an underscore in front. Strings are quoted, numbers and booleans stay bare,
  // and null or an empty container leaves nothing after the equals sign. A list of scalars is
  // joined with commas; one nested container turns the whole list into quoted JSON text.
  const std::vector<Case> cases = {
      {"{\"DATABASE_URL\":\"postgres://app@localhost:5432/app\",\"PORT\":8080}",
       "DATABASE_URL=\"postgres://app@localhost:5432/app\"\nPORT=8080", ""},
      {"{\"db\":{\"hostName\":\"x\",\"port\":5432}}", "DB_HOST_NAME=\"x\"\nDB_PORT=5432", ""},
      {"{\"2fa\":1,\"\":2,\"a.b\":3,\"a_.b\":4,\"__x__\":5,\"é\":6,\"v1.2-beta\":7}",
       "_2FA=1\n_=2\nA_B=3\nA__B=4\nX=5\n_=6\nV1_2_BETA=7", "json-to-env: duplicate env key _ after flattening"},
      {"{\"user id\":1,\"userId\":2}", "USER_ID=1\nUSER_ID=2",
       "json-to-env: duplicate env key USER_ID after flattening"},
      {"{\"a-b\":1,\"a_b\":2,\"A B\":3}", "A_B=1\nA_B=2\nA_B=3", "json-to-env: duplicate env key A_B after flattening"},
      {"{\"n\":null,\"o\":{},\"a\":[],\"t\":true,\"f\":false,\"d\":1.50,\"s\":\"\"}",
       "N=\nO=\nA=\nT=true\nF=false\nD=1.5\nS=\"\"", ""},
      {"{\"l\":[1,\"x\",null,true,2.5]}", "L=\"1,x,,true,2.5\"", ""},
      {"{\"l\":[{\"a\":\"b\"},1]}", "L=\"[{\\\"a\\\":\\\"b\\\"},1]\"", ""},
      {"{\"l\":[[1,2]]}", "L=\"[[1,2]]\"", ""},
      {"{\"s\":\"line\\nbreak \\\"q\\\"\"}", "S=\"line\\nbreak \\\"q\\\"\"", ""},
      {"{\"XMLParser\":{\"maxDepth\":{\"x\":1}}}", "XML_PARSER_MAX_DEPTH_X=1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto out = transform(kEnv, c.json, detection_of(c.json, {signal("json", 0.95)}));
    EXPECT_EQ(out.text, c.env);
    // Colliding keys all keep their lines, and a key is reported once however often it repeats:
    // three lines for A_B still give one note.
    EXPECT_EQ(out.messages, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
}

TEST(JsonToEnv, FlattenAndRules) {
  const auto entries = env::flatten("  {\"a\":{\"b\":{}},\"c\":[1]}\n");
  ASSERT_TRUE(entries);
  // Entries hold the value as it will be written, so the list [1] is already "1" with its quotes.
  // The nested empty object still yields an entry.
  EXPECT_EQ(*entries, (std::vector<env::EnvEntry>{{"A_B", ""}, {"C", "\"1\""}}));
  // An empty object at the top is refused like a non-object, since it has no key to write, and
  // shares the same note.
  for (const std::string text : {"[1,2]", "{}", "5", "{\"a\":", "\"s\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(env::flatten(text), std::nullopt);
    EXPECT_TRUE(suggest(kEnv, text, detection_of(text, {signal("json", 0.95)})).empty());
    EXPECT_EQ(transform(kEnv, text, detection_of(text)),
              (TransformOutput{text, {"json-to-env: input is not a JSON object; nothing to convert"}}));
  }
  const std::string object = "{\"a\":1}";
  EXPECT_EQ(suggest(kEnv, object, detection_of(object, {signal("json", 0.95)})), std::vector{kEnvDraft});
  EXPECT_TRUE(suggest(kEnv, object, detection_of(object, {signal("json", 0.94)})).empty());
  // A top-level array is offered YAML but not .env.
  const std::string array = "[{\"a\":1}]";
  const Detection d = detection_of(array, {signal("json", 0.95)});
  EXPECT_EQ(suggest(kYaml, array, d), std::vector{kYamlDraft});
  EXPECT_TRUE(suggest(kEnv, array, d).empty());
  EXPECT_EQ(env::quote("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace tervo::engine
