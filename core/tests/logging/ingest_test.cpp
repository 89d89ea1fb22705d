/*
 * Checks how a JSON log record sent by a page becomes a level and one bounded line of text.
 * LogWire::from_json() decodes the record or says why not, and render() turns it into the line, or
 * into nothing when the level is unknown. wire() and message_of() chain these steps for the tests,
 * while cap_len() and trim_stack(), which limit text and stacks, are also tested alone.
 */
#include "core/src/logging/ingest.h"

#include <gtest/gtest.h>

namespace tervo::logging::ingest {
namespace {

using log::Level;

LogWire wire(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  EXPECT_TRUE(parsed.has_value()) << json_text;
  auto decoded = LogWire::from_json(*parsed);
  EXPECT_TRUE(decoded.has_value()) << decoded.error();
  // A failed decode is already recorded above. An empty record lets the caller carry on, since a
  // function that returns a value cannot use ASSERT.
  return decoded.value_or(LogWire{});
}

// Keeps only the text of the rendered line and drops the level; a record that renders to nothing
// gives an empty string.
std::string message_of(std::string_view json_text) {
  auto line = render(wire(json_text));
  EXPECT_TRUE(line.has_value()) << json_text;
  return line ? line->second : std::string();
}

// n counts units, not bytes: 500 times "é" is 1000 bytes long.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CapLen, CountsCharactersNotBytes) {
  EXPECT_EQ(cap_len(repeat("a", 500)), repeat("a", 500));
  // A text over the limit is replaced whole, not shortened, and only its length in characters is
  // kept.
  EXPECT_EQ(cap_len(repeat("a", 501)), "<truncated, len=501>");
  EXPECT_EQ(cap_len(repeat("é", 500)), repeat("é", 500));  // 1000 bytes, 500 characters
  EXPECT_EQ(cap_len(repeat("😀", 501)), "<truncated, len=501>");
  EXPECT_EQ(cap_len(""), "");
}

TEST(TrimStack, KeepsTheLinesThatMatter) {
  const std::string ten = "HostError: no\n l1\n l2\n l3\n l4\n l5\n l6\n l7\n l8\n l9";
  struct Case {
    const char* name;
    std::string stack;
    bool host_error;
    std::string expected;
  };
  // A host error keeps its first six lines: the heading and l1 to l5. Any other stack starts at
  // the first line that has "at " after its leading white space and keeps five lines from there,
  // whether or not they are frames. That is how "at d" stays while "at f" falls off. Without a
  // frame, the first five lines are kept.
  const std::vector<Case> cases = {
      {"host error keeps its first six", ten, true, "HostError: no\n l1\n l2\n l3\n l4\n l5"},
      {"foreign skips to the first frame",
       "TypeError: x\nmore text\n    at a (f.js:1)\n  at b\n\tat c\nat d\n at e\n at f", false,
       "    at a (f.js:1)\n  at b\n\tat c\nat d\n at e"},
      {"no frame line: first five", "a\nb\nc\nd\ne\nf", false, "a\nb\nc\nd\ne"},
      {"'at' needs its space", "attention\n  atx\n at y", false, " at y"},
      {"final line feed gives an empty line", "a\n", false, "a\n"},
      {"carriage return stays", "a\r\n at b\r", false, " at b\r"},
      {"long lines are capped", repeat("x", 501) + "\nok", true, "<truncated, len=501>\nok"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_stack(c.stack, c.host_error), c.expected) << c.name;
}

TEST(Render, LevelsAreExactWords) {
  // Case counts, and "trace" is refused like an unknown word.
  const std::vector<std::pair<std::string, std::optional<Level>>> cases = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},   {"debug", Level::Debug},
      {"Warn", std::nullopt},  {"fatal", std::nullopt}, {"trace", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [word, level] : cases) {
    LogWire record;
    record.name = "n";
    record.level = word;
    auto line = render(record);
    // An unknown level yields no line at all; it is not replaced by a default.
    EXPECT_EQ(line.has_value(), level.has_value()) << word;
    // Both optionals must hold a value before they are compared, as the refused words leave them
    // empty.
    if (line && level) {
      EXPECT_EQ(line->first, *level) << word;
    }
  }
}

TEST(Render, RecordsBecomeOneBoundedLine) {
  struct Case {
    const char* name;
    std::string record;
    std::string expected;
  };
  // Builds k0 to k39, eight entries more than the 32 that are kept.
  std::string forty = R"({"name":"many","level":"info","payload":{)";
  for (int i = 0; i < 40; ++i)
    forty += (i ? "," : "") + std::string(R"("k)") + std::to_string(i) + R"(":)" + std::to_string(i);
  forty += "}}";
  // The expected line has k0 to k31 in order; the case below adds the "+8 more" mark, from 40 -
  // 32.
  std::string first32 = "many";
  for (int i = 0; i < 32; ++i) first32 += " k" + std::to_string(i) + "=" + std::to_string(i);

  // Only HostError and IpcDenied keep their message here. The TypeError case loses it, and with it
  // the first stack line, which repeats the same text. A stack's line feeds are escaped inside the
  // quotes, so the result stays on one line. Arrays and objects vanish without a mark, and 2.0
  // keeps its decimal point.
  const std::vector<Case> cases = {
      {"plain name", R"({"name":"settings.set.failed","level":"warn"})", "settings.set.failed"},
      {"scalar payload values",
       R"({"name":"n","level":"info","payload":{"s":"plain","q":"two words","b":false,"z":null,"i":-7,"f":1.5,"g":2.0}})",
       R"(n s=plain q="two words" b=false z=null i=-7 f=1.5 g=2.0)"},
      {"containers leave no part", R"({"name":"n","level":"info","payload":{"a":[1],"o":{},"k":1}})", "n k=1"},
      {"null payload", R"({"name":"n","level":"info","payload":null})", "n"},
      {"forty entries", forty, first32 + R"( _truncated="+8 more")"},
      {"long text value", R"({"name":"n","level":"info","payload":{"t":")" + repeat("y", 501) + R"("}})",
       R"(n t="<truncated, len=501>")"},
      {"host error",
       R"({"name":"n","level":"error","err":{"class":"HostError","message":"item \"x\" gone","stack":"HostError: gone\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9"}})",
       R"(n cause=HostError msg="item \"x\" gone" stack="HostError: gone\nl1\nl2\nl3\nl4\nl5")"},
      {"access-list refusal keeps its message",
       R"({"name":"n","level":"warn","err":{"class":"IpcDenied","message":"storage.list"}})",
       "n cause=IpcDenied msg=storage.list"},
      {"foreign error loses its message",
       R"({"name":"n","level":"error","err":{"class":"TypeError","message":"secret text","stack":"TypeError: secret text\n    at f (a.js:1:2)\n    at g"}})",
       R"(n cause=TypeError stack="    at f (a.js:1:2)\n    at g")"},
      {"error without class", R"({"name":"n","level":"error","err":{"message":"m","stack":"a\nb"}})",
       R"(n stack="a\nb")"},
      {"null error fields", R"({"name":"n","level":"error","err":{"class":null,"message":null,"stack":null}})", "n"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.record), c.expected) << c.name;
}

TEST(Render, PageTextCannotForgeLinesOrFields) {
  // One character over the limit of 500, so the name is replaced by its length.
  const std::string name501 = repeat("n", 501);
  // Names and payload keys go through quoting just as values do. A line feed comes out as a
  // backslash and an n, so the made-up record stays inside the quotes of the real one, and "k x=1"
  // cannot pass for a field of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"x\n2026-03-10T12:00:00.000Z ERROR tervo_lib forged","level":"info"})",
       R"("x\n2026-03-10T12:00:00.000Z ERROR tervo_lib forged")"},
      {R"({"name":"a b=c","level":"info"})", R"("a b=c")"},
      {R"({"name":"n","level":"info","payload":{"k x=1\ny":2}})", R"(n "k x=1\ny"=2)"},
      {R"({"name":")" + name501 + R"(","level":"info"})", R"("<truncated, len=501>")"},
      {R"({"name":"n","level":"error","err":{"class":")" + repeat("C", 600) + R"("}})",
       R"(n cause="<truncated, len=600>")"},
  };
  for (const auto& [record, expected] : cases) EXPECT_EQ(message_of(record), expected);
}

TEST(LogWireDecoding, RefusesMalformedRecords) {
  // Every text here is valid JSON, so the refusal comes from decoding. The expected wording is
  // compared in full, including how the wrong value is quoted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct LogWire"},
      {R"({"level":"info"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `level`"},
      {R"({"name":1,"level":"info"})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","level":"info","payload":[1]})", "invalid type: sequence, expected a map"},
      {R"({"name":"n","level":"info","err":"boom"})", "invalid type: string \"boom\", expected struct WireErr"},
      {R"({"name":"n","level":"info","err":{"stack":5}})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = LogWire::from_json(*json::parse(text));
    // Stops before error() is read, which is only allowed when no value is held.
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), expected) << text;
  }
  // Other keys are ignored; payload keeps its order.
  auto ok = LogWire::from_json(*json::parse(R"({"name":"n","level":"info","extra":1,"payload":{"b":1,"a":2}})"));
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(ok->payload.has_value());
  // "b" was sent before "a"; a map sorted by key would put "a" first.
  EXPECT_EQ(ok->payload->begin()->first, "b");
}

}  // namespace
}  // namespace tervo::logging::ingest
