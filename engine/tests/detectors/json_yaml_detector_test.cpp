#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/detectors/json_detector.h"
#include "engine/src/detectors/yaml_detector.h"
#include "engine/tests/detectors/detector_test_support.h"

namespace tervo::engine::detectors {
namespace {

using testing::check_table;
using testing::Expected;
using testing::kPlain;
using testing::none;
using testing::Row;
using testing::signal;
using testing::Source;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDetector, Table) {
  const Source json_editor{{ContentKind::PlainText, ContentKind::Table}, "data.json — demo"};
  const std::vector<Row> rows = {
      // Parses: full confidence, valid.
      {"  {\"a\": 1, \"b\": [true, null]}\n", kPlain, signal(1.0, true)},
      {"[1, 2, 3]", kPlain, signal(1.0, true)},
      {nested_arrays(127), kPlain, signal(1.0, true)},
      // Not starting with a bracket.
      {"42", kPlain, none()},
      {"\"quoted\"", kPlain, none()},
      {"", kPlain, none()},
      // Trailing comma in an array of numbers: no key, repaired by the clean-up.
      {"[1, 2, 3,]", kPlain, signal(0.6, false)},
      // Trailing comma before the closing brace, with keys.
      {"{\"a\": 1, \"b\": 2,}", kPlain, signal(0.8, false)},
      // Missing outer brace: enclosed, key, repaired by appending "}".
      {"{\"a\": {\"b\": 1}", kPlain, signal(0.8, false)},
      // Ends with a comma and lacks its brace: only cleaned text + "}" parses.
      {"{\"a\": 1,", kPlain, signal(0.6, false)},
      // Stops inside a value after a quoted key: key only.
      {"{\"a\": tru", kPlain, signal(0.35, false)},
      // No double-quoted key and no repair.
      {"{foo}", kPlain, none()},
      {"{'a': 1}", kPlain, none()},
      // Nested too deep for the strict reader, no key, no repair.
      {nested_arrays(128), kPlain, none()},
      // Title and table preference on top of 0.8: capped at 0.95.
      {"{\"a\": {\"b\": 1}", json_editor, signal(0.95, false)},
      {"{\"a\": tru", Source{{}, "x.JSON"}, signal(0.55, false)},
      {"{\"a\": tru", Source{{ContentKind::Table}, std::nullopt}, signal(0.45, false)},
  };
  const JsonDetector detector;
  check_table(detector, rows);
}

TEST(YamlDetector, Table) {
  const std::string five_keys = "a: 1\nb: 2\nc: 3\nd: 4\ne: 5";
  const std::vector<Row> rows = {
      {"name: demo", kPlain, none()},
      {"name: demo\nversion: 1", kPlain, signal(0.25)},
      {"a: 1\nb: 2\nc: 3", kPlain, signal(0.4)},
      {five_keys, kPlain, signal(0.5)},
      // Header blocks and duplicate top-level keys.
      {"Content-Type: text/html\nContent-Length: 42", kPlain, none()},
      {"name: a\nname: b", kPlain, none()},
      // Two documents, each with the same key.
      {"---\nname: a\n---\nname: a", kPlain, signal(0.6)},
      // List items alone stay below the threshold; a separator lifts them.
      {"- a\n- b\n- c", kPlain, none()},
      {"- a\n- b\n- c", Source{{ContentKind::Table}, std::nullopt}, none()},
      {"---\n- a\n- b\n- c", kPlain, signal(0.55)},
      // A "---" followed by prose is no separator, and prose lines refuse.
      {"intro\n---\na: 1\nb: 2\nc: 3", kPlain, signal(0.75)},
      {"a: 1\nb: 2\nplain text", kPlain, none()},
      {"---\nhello world\nfoo: 1\nbar: 2", kPlain, none()},
      // End marker, block scalar, anchors and aliases.
      {"name: a\nversion: 2\n...", kPlain, signal(0.35)},
      {"description: |\n  line one\n  line two\nname: x", kPlain, signal(0.45)},
      {"base: &base\n  a: 1\nchild: *base", kPlain, signal(0.55)},
      // Window title and table preference.
      {"name: demo\nversion: 1", Source{{}, "config.yaml"}, signal(0.45)},
      {"name: demo\nversion: 1", Source{{ContentKind::Table}, "config.YML - editor"}, signal(0.55)},
      // A web address alone is no key line.
      {"https://example.com/a\nhttps://example.com/b", kPlain, none()},
      {"home: https://example.com\nwiki: https://example.org", kPlain, signal(0.25)},
      // Markdown guards, unless on a comment line.
      {"title: **bold**\nother: x", kPlain, none()},
      {"see: [docs](http://example.com)\nb: c", kPlain, none()},
      {"```\na: b\nc: d", kPlain, none()},
      {"# note: **bold** [x](y)\nname: a\nother: b", kPlain, signal(0.25)},
      // Brackets first, or any JSON value, are never YAML.
      {"{a: b, c: d}", kPlain, none()},
      {"[a, b]", kPlain, none()},
      {"\"a: b\"", kPlain, none()},
      {"", kPlain, none()},
  };
  const YamlDetector detector;
  check_table(detector, rows);
}

TEST(YamlDetector, KeyLinesAndListItems) {
  using yaml_detector::is_list_item;
  using yaml_detector::kv_key;
  EXPECT_EQ(kv_key("name: demo"), "name");
  EXPECT_EQ(kv_key("  nested.key-1 : x"), "nested.key-1");
  EXPECT_EQ(kv_key("url: https://example.com"), "url");
  EXPECT_EQ(kv_key("https://example.com/x"), std::nullopt);
  EXPECT_EQ(kv_key("1abc: x"), std::nullopt);
  EXPECT_EQ(kv_key("no colon here"), std::nullopt);
  EXPECT_TRUE(is_list_item("- a"));
  EXPECT_TRUE(is_list_item("   -\tb"));
  EXPECT_FALSE(is_list_item("-a"));
  EXPECT_FALSE(is_list_item("a - b"));
}

}  // namespace
}  // namespace tervo::engine::detectors
