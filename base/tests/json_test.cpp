/*
 * Pins down the JSON reader, the value and object types, and the compact and pretty writers by
 * comparing them with literal bytes, types and error positions. The reader tests run parse and,
 * beside it, is_valid, which has to reach the same verdict under the same depth limit, although it
 * accepts duplicate keys. Value and writer tests take much of their input through the parsed
 * helper, so a change in the reader can show up there as well. PrettyWriter is driven call by call
 * and held to the bytes of pretty, which ties the layout of the two together. The tests share no
 * state and can run in any order.
 */
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervo::json {
namespace {

// Gives depth opening characters followed by as many closing ones: nested(3, '[', ']') is
// "[[[]]]". This makes a valid document for arrays only, since a nested object also needs a key at
// each level.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// A parse failure is recorded with a non-fatal EXPECT and a default Value is returned, so the
// calling test runs on and may report further mismatches that stem from the same failure.
Value parsed(std::string_view text, const ParseOptions& options = {}) {
  auto v = parse(text, options);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? *v : Value();
}

// "k" followed by the number.
std::string key(long n) { return std::string("k").append(std::to_string(n)); }

// Collects the keys in iteration order. That order is what the duplicate-key policies differ in,
// and comparing Values cannot show it because equality ignores member order.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  return keys;
}

// ---------------------------------------------------------------------------
// Reader

TEST(JsonParse, AcceptsEveryKindOfValueWithJsonWhiteSpaceAround) {
  struct Case {
    const char* text;
    Type type;
  };
  // The outer white space covers the four characters JSON allows: space, tab, carriage return and
  // line feed. A fraction or an exponent makes a number a Float even when its value is whole, as
  // in 1e2.
  const Case cases[] = {
      {" null ", Type::Null},  {"\ttrue\n", Type::Bool},  {"\r\nfalse", Type::Bool},     {"0", Type::Int},
      {"-12", Type::Int},      {"1.5", Type::Float},      {"1e2", Type::Float},          {"-0.0", Type::Float},
      {"\"x\"", Type::String}, {" [1, 2] ", Type::Array}, {"{\"a\": {}}", Type::Object}, {"[]", Type::Array},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
}

TEST(JsonParse, RefusesWhatStrictJsonRefuses) {
  // Each text has to be refused by both parse and is_valid, so a change in strictness belongs in
  // both. The no-break space and the digit after it are separate literals because a C++ hex escape
  // takes in every hex digit that follows; joined, "\xA01" would be read as one escape.
  const char* bad[] = {
      "",                    // no value
      "   ",                 // only white space
      "{} {}",               // two values
      "1 2",                 // trailing characters
      "[1] x",               //
      "[1,]",                // trailing comma in an array
      "{\"a\":1,}",          // trailing comma in an object
      "// c\n1",             // line comment
      "/* c */ 1",           // block comment
      "[1 /* c */]",         //
      "{'a': 1}",            // single quotes
      "{a: 1}",              // unquoted key
      "NaN",                 //
      "Infinity",            //
      "-Infinity",           //
      "01",                  // leading zero
      "1.",                  // fraction without digits
      ".5",                  //
      "+1",                  //
      "0x10",                //
      "1e400",               // overflows a double
      "\"\\ud800\"",         // lone leading surrogate
      "\"\\udc00\"",         // lone trailing surrogate
      "\"\\ud800\\u0041\"",  // leading surrogate followed by no trailing one
      "\"a\nb\"",            // raw line feed in a string
      "\"a\tb\"",            // raw tab
      "\"\x01\"",            // raw control character
      "\"\\x41\"",           // unknown escape
      "\"\\u12\"",           // short escape
      "\"abc",               // unterminated string
      "[1, 2",               // unterminated array
      "{\"a\" 1}",           // missing colon
      "\"\xff\"",            // not UTF-8
      "\"\xc0\xaf\"",        // overlong UTF-8
      "\xEF\xBB\xBF{}",      // byte order mark
      "\v1",                 // vertical tab is no JSON white space
      "\xC2\xA0"
      "1",    // nor is a no-break space
      "tru",  //
      "nul",  //
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse(text).has_value()) << text;
    EXPECT_FALSE(is_valid(text)) << text;
  }
  // Numbers alone are checked without the reader: the same answers as the reader's.
  const std::string long_run(200'000, '7');
  // Only agreement is checked here, not which answer is right. The long entries sit where a
  // shortcut could go wrong: 1 followed by 308 zeros fits a double while 309 zeros overflow, and
  // 200,000 sevens with the exponent -199995 come to about 77777.8, so the number of digits alone
  // does not decide the range.
  for (const std::string& text : std::vector<std::string>{"0",
                                                          "-0",
                                                          " 12 \n",
                                                          "-1.5e+3",
                                                          "1E9",
                                                          "0.25",
                                                          "01",
                                                          "-",
                                                          "1.",
                                                          ".5",
                                                          "1e",
                                                          "1e+",
                                                          "+1",
                                                          "--1",
                                                          "1 2",
                                                          "1x",
                                                          "0x10",
                                                          "-01",
                                                          "1.e5",
                                                          "\t3\r",
                                                          "1e400",
                                                          "-1e400",
                                                          "1e-400",
                                                          "0.0001e-400",
                                                          "1e99999999999999999999",
                                                          long_run,
                                                          "-" + long_run,
                                                          long_run + ".5",
                                                          long_run + "a",
                                                          "1\v",
                                                          "0." + long_run,
                                                          "0." + std::string(400, '0') + "1",
                                                          "1" + std::string(308, '0'),
                                                          "1" + std::string(309, '0'),
                                                          long_run + "e-199995"}) {
    // The failure message shows the first 20 characters only, as some of these texts are 200,000
    // characters long.
    EXPECT_EQ(is_valid(text), parse(text).has_value()) << text.substr(0, 20);
  }
  EXPECT_FALSE(is_valid(long_run));  // no double holds it
  // An embedded NUL after the value is a trailing character too.
  const std::string with_nul("1\0", 2);
  // These strings are built with an explicit length because a plain C string would end at the NUL.
  // The reader has to use the length of the view too: stopping at the NUL would turn "1\0" into a
  // valid 1. The offset 1 expected below is the NUL itself.
  EXPECT_FALSE(parse(with_nul).has_value());
  EXPECT_FALSE(is_valid(with_nul));
  EXPECT_FALSE(parse(std::string("[1,\0]", 5)).has_value());
  EXPECT_FALSE(parse(std::string("\"a\0\"", 4)).has_value());
  EXPECT_EQ(parse(with_nul).error().offset, 1u);
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  // The raw literal hands the backslashes to the reader undecoded. The last two escapes form one
  // character: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600, which is F0 9F
  // 98 80 in UTF-8.
  const Value v = parsed(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
  EXPECT_EQ(v.as_string(), "\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(parsed("\"\xC3\xA9\"").as_string(), "\xC3\xA9");
}

TEST(JsonParse, DepthLimitIsInclusive) {
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    // Builds a document nested exactly depth levels deep. For objects the innermost {} counts as a
    // level, so only depth - 1 keyed openers go before it and depth - 1 closers after it: depth 3
    // gives {"k":{"k":{}}}.
    auto doc = [&](std::size_t depth) {
      if (open == '[') return nested(depth, '[', ']');
      std::string s;
      for (std::size_t i = 0; i + 1 < depth; ++i) s += "{\"k\":";
      s += "{}";
      s += std::string(depth - 1, close);
      return s;
    };
    // Without an explicit limit, 127 levels pass and 128 fail. The calls with 128 move the same
    // boundary up by one level, for parse through its options and for is_valid through its second
    // argument.
    EXPECT_TRUE(parse(doc(127)).has_value()) << open;
    EXPECT_TRUE(is_valid(doc(127))) << open;
    EXPECT_FALSE(parse(doc(128)).has_value()) << open;
    EXPECT_FALSE(is_valid(doc(128))) << open;
    EXPECT_TRUE(parse(doc(128), {.max_depth = 128}).has_value()) << open;
    EXPECT_TRUE(is_valid(doc(128), 128)) << open;
    EXPECT_FALSE(parse(doc(129), {.max_depth = 128}).has_value()) << open;
    EXPECT_FALSE(is_valid(doc(129), 128)) << open;
  }
  // Depth counts nesting, not containers side by side.
  std::string wide = "[";
  // Puts 1000 copies of [[]] side by side in one array. With the outer bracket the nesting is 3,
  // so a limit of 3 passes and 2 fails; a counter that did not go down at a closing bracket would
  // fail both.
  for (int i = 0; i < 1000; ++i) wide += std::string(i ? "," : "") + "[[]]";
  wide += "]";
  EXPECT_TRUE(is_valid(wide, 3));
  EXPECT_FALSE(is_valid(wide, 2));
  // Far too deep input fails cleanly.
  EXPECT_FALSE(parse(nested(100000, '[', ']')).has_value());
  // The error sits on the bracket that goes past the limit: the third "[", at offset 2, not the 1
  // inside it.
  auto err = parse("[[[1]]]", {.max_depth = 2});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().offset, 2u);
}

TEST(JsonParse, DuplicateKeysFollowTheCallersPolicy) {
  const std::string doc = R"({"a":1,"b":2,"a":3,"c":4})";
  struct Case {
    DuplicateKeys policy;
    std::vector<std::string> keys;
    std::int64_t a;
  };
  // With "a" given as 1 and later as 3, FirstWins ignores the second member. LastWins drops the
  // first, so "a" moves behind "b". LastValueFirstPos writes 3 into the place "a" already had.
  const Case cases[] = {
      {DuplicateKeys::FirstWins, {"a", "b", "c"}, 1},
      {DuplicateKeys::LastWins, {"b", "a", "c"}, 3},
      {DuplicateKeys::LastValueFirstPos, {"a", "b", "c"}, 3},
  };
  for (const auto& c : cases) {
    const Value v = parsed(doc, {.duplicates = c.policy});
    EXPECT_EQ(keys_of(v), c.keys);
    EXPECT_EQ(v.find("a")->as_int(), c.a);
    EXPECT_EQ(v.find("c")->as_int(), 4);
  }
  auto rejected = parse(doc, {.duplicates = DuplicateKeys::Reject});
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().message.find("duplicate"), std::string::npos);
  // The message says that a key is repeated but not which one, because error texts must not carry
  // content of the document.
  EXPECT_EQ(rejected.error().message.find("\"a\""), std::string::npos);

  // The default keeps the first position and the last value; nested objects
  // have their own keys.
  const Value d = parsed(R"({"x":{"a":1},"y":{"a":2},"x":{"b":3}})");
  // The second "x" replaces the whole earlier value instead of merging with it, so the inner "a"
  // is gone. The "a" inside "y" is no duplicate, as keys are compared within one object only.
  EXPECT_EQ(dump(d), R"({"x":{"b":3},"y":{"a":2}})");
  EXPECT_TRUE(is_valid(doc));  // the strict test does not care about duplicates
}

TEST(JsonParse, LastWinsOrdersByLastOccurrenceInLargeObjects) {
  std::string doc = "{";
  for (int i = 0; i < 1000; ++i) doc.append("\"").append(key(i)).append("\":").append(std::to_string(i)).append(",");
  // Repeats the even keys with negated values. Under LastWins the 500 odd keys keep their order
  // and come first, k1 to k999 at positions 0 to 499, and the even ones follow in the order of
  // their second occurrence, k0 to k998 at 500 to 999.
  for (int i = 0; i < 1000; i += 2)
    doc.append("\"").append(key(i)).append("\":").append(std::to_string(-i)).append(",");
  // Overwrites the comma left by the last append, since a trailing comma would make the document
  // invalid.
  doc.back() = '}';
  const Value v = parsed(doc, {.duplicates = DuplicateKeys::LastWins});
  const auto keys = keys_of(v);
  ASSERT_EQ(keys.size(), 1000u);
  EXPECT_EQ(keys[0], "k1");
  EXPECT_EQ(keys[499], "k999");
  EXPECT_EQ(keys[500], "k0");
  EXPECT_EQ(keys[999], "k998");
  EXPECT_EQ(v.find("k998")->as_int(), -998);
  EXPECT_EQ(v.find("k999")->as_int(), 999);
}

TEST(JsonParse, KeepsIntegersExactAndApartFromFloats) {
  struct Case {
    const char* text;
    Type type;
  };
  // A number without fraction or exponent is an Int if it fits a signed 64-bit integer, a UInt if
  // it fits only an unsigned one, and a Float beyond both. The pairs around each boundary differ
  // by one: 9223372036854775807 is still an Int and 9223372036854775808 is a UInt.
  const Case cases[] = {
      {"5", Type::Int},
      {"5.0", Type::Float},
      {"5e0", Type::Float},
      {"-0", Type::Int},
      {"9223372036854775807", Type::Int},
      {"9223372036854775808", Type::UInt},
      {"18446744073709551615", Type::UInt},
      {"18446744073709551616", Type::Float},  // beyond u64: a rounded double
      {"-9223372036854775808", Type::Int},
      {"-9223372036854775809", Type::Float},  // beyond i64
      {"1e-400", Type::Float},                // underflows to 0.0
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).type(), c.type) << c.text;
  EXPECT_EQ(parsed("9223372036854775807").as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parsed("-9223372036854775808").as_int(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parsed("18446744073709551615").as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parsed("18446744073709551616").as_float(), 18446744073709551616.0);
  // 2^64 is exactly representable as a double, yet it is written in its shortest form that reads
  // back the same, with an exponent that has no plus sign.
  EXPECT_EQ(dump(parsed("18446744073709551616")), "1.8446744073709552e19");
  EXPECT_EQ(dump(parsed("[9223372036854775807,18446744073709551615,-9223372036854775808]")),
            "[9223372036854775807,18446744073709551615,-9223372036854775808]");
}

TEST(JsonParse, ErrorsLocateTheProblemWithoutQuotingTheText) {
  struct Case {
    const char* text;
    std::size_t offset, line, column;
  };
  const Case cases[] = {
      {"[1,]", 3, 1, 4},
      {"{\n  \"secret\": tru\n}", 17, 2, 16},
      {"1 x", 2, 1, 3},
      {"[1, 2", 5, 1, 6},               // the end of the text
      {"", 0, 1, 1},                    //
      {"[[[1]]]", 2, 1, 3},             // too deep for the limit below
      {"{\"k\":1,\"k\":2}", 9, 1, 10},  // duplicate, refused below
      {"[\"\x01\"]", 2, 1, 3},          // control character
  };
  for (const auto& c : cases) {
    // One set of options serves the whole table: the limit of 2 is there for the [[[1]]] case and
    // Reject for the repeated key. The other texts nest at most one level and repeat no key, so
    // neither option affects them.
    auto r = parse(c.text, {.max_depth = 2, .duplicates = DuplicateKeys::Reject});
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
    EXPECT_FALSE(r.error().message.empty());
    // Neither keys nor fragments of the input may show up in the message, nor a raw exception tag;
    // callers get the place from offset, line and column instead.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("tru"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("json.exception"), std::string::npos) << r.error().message;
  }
  EXPECT_NE(parse("1 x").error().message.find("end of input"), std::string::npos);
  EXPECT_EQ(parse("1e999").error().message, "number out of range");
}

TEST(JsonParse, WhiteSpaceBeforeAnErrorOnlyMovesItsPlace) {
  struct Case {
    std::string text;
    std::string message;
    std::size_t offset, line, column;
  };
  const std::string no_value =
      "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
  // The messages are compared whole, so rewording one means changing this table. An input that
  // ends early is reported at its length, as "  -" is at offset 3, while an out-of-range number is
  // reported at its last character, as "  1e999" is at offset 6. A NUL where a value should start
  // gives the same message as the end of the text, but keeps its own position.
  const Case cases[] = {
      {" ", no_value, 1, 1, 2},
      {"\n\n", no_value, 2, 3, 1},
      {"  \n x", "syntax error while parsing value - invalid literal", 4, 2, 2},
      {" \t\r\n1 2", "syntax error while parsing value - unexpected number literal; expected end of input", 6, 2, 3},
      {"\n\n]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal", 2, 3, 1},
      {"\n\n\n{\"a\":}", "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal", 8, 4, 6},
      {"  -", "syntax error while parsing value - invalid number; expected digit after '-'", 3, 1, 4},
      {" \"abc", "syntax error while parsing value - invalid string: missing closing quote", 5, 1, 6},
      {"  1e999", "number out of range", 6, 1, 7},
      {std::string(" \0 1", 4), no_value, 1, 1, 2},
      // A byte order mark is one only at the very start of the text.
      {" \xEF\xBB\xBF"
       "1",
       "syntax error while parsing value - invalid literal", 1, 1, 2},
      {"\n\n \xEF\xBB\xBF"
       "1",
       "syntax error while parsing value - invalid literal", 3, 3, 2},
      // A long run of white space: the error is placed after it, as quickly.
      {std::string(300'000, '\n'), no_value, 300'000, 300'001, 1},
      {std::string(300'000, ' ') + "x", "syntax error while parsing value - invalid literal", 300'000, 1, 300'001},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
    EXPECT_FALSE(is_valid(c.text, 128)) << c.text;
  }
  EXPECT_EQ(parse("\n\t  \"a\"\r\n")->as_string(), "a");
  EXPECT_TRUE(is_valid(std::string(300'000, ' ') + "[1]", 128));
}

// ---------------------------------------------------------------------------
// Values

TEST(JsonValue, EqualityIgnoresMemberOrderButNotNumberKinds) {
  EXPECT_EQ(parsed(R"({"a":1,"b":[1,2]})"), parsed(R"({"b":[1,2],"a":1})"));
  EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
  EXPECT_NE(parsed("1"), parsed("1.0"));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1.0})"));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":1})"));
  EXPECT_NE(parsed(R"({"a":1,"c":1})"), parsed(R"({"a":1,"b":1})"));
  EXPECT_NE(parsed("null"), parsed("false"));
  EXPECT_NE(parsed("\"1\""), parsed("1"));
  // An unsigned value that fits a signed 64-bit integer is held as an Int, so it equals the same
  // number from a signed source or from the reader. Without that rule, equality would depend on
  // the C++ type the caller happened to use.
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_EQ(Value(5ull), parsed("5"));
  EXPECT_TRUE(Value(5ull).is_int());
  EXPECT_TRUE(Value(std::numeric_limits<std::uint64_t>::max()).is_uint());
  // Both numbers have the same 64 bits, so a comparison of the raw bits without the kind would
  // call them equal.
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(Value(0.5), parsed("5e-1"));
}

TEST(JsonObject, KeepsInsertionOrderAndFindsKeysInLargeObjects) {
  Object o;
  // Keys go in from k199 down to k0, so the key kN sits at position 199 - N and holds that same
  // number. The checks below rely on this: k150 is at position 49, k100 holds 99 and k0 holds 199.
  for (int i = 0; i < 200; ++i) o.set(key(199 - i), i);
  ASSERT_EQ(o.size(), 200u);
  EXPECT_EQ(o.begin()->first, "k199");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(o.find(key(199 - i))->as_int(), i);
  EXPECT_EQ(o.find("missing"), nullptr);

  o.set("k150", "replaced");  // in place
  EXPECT_EQ((o.begin() + 49)->first, "k150");
  EXPECT_EQ(o.find("k150")->as_string(), "replaced");

  // Erasing the first member moves the others up by one place. The lookup of k0 afterwards shows
  // that finding a key in a large object still works once positions have shifted; an index of old
  // positions would miss here.
  EXPECT_TRUE(o.erase("k199"));
  EXPECT_FALSE(o.erase("k199"));
  EXPECT_EQ(o.size(), 199u);
  EXPECT_EQ(o.begin()->first, "k198");
  EXPECT_EQ(o.find("k0")->as_int(), 199);

  // Assigning through operator[] with an absent key appends the member at the end, as set does.
  o["new"] = true;
  EXPECT_EQ((o.end() - 1)->first, "new");
  EXPECT_TRUE(o.contains("new"));

  // A copy and an assigned object have to answer lookups from their own members, which matters for
  // any lookup state kept beside the members.
  Object copy = o;
  EXPECT_EQ(copy.find("k100")->as_int(), 99);
  Object assigned;
  assigned = copy;
  EXPECT_EQ(Value(assigned), Value(o));

  // A repeated key in the initializer list behaves like repeated set calls: "b" keeps its first
  // position and takes the last value, 3.
  Object small{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(dump(Value(small)), R"({"b":3,"a":2})");
}

TEST(JsonValue, ConvenienceLookups) {
  const Value v = parsed(R"({"a":[10,20],"n":1.5,"u":18446744073709551615})");
  EXPECT_EQ(v.find("a")->at(1)->as_int(), 20);
  // Lookups that cannot succeed give nullptr instead of failing: an index past the end, an absent
  // key, a key asked of an array, an index asked of an object. Callers have to test the pointer
  // before using it.
  EXPECT_EQ(v.find("a")->at(2), nullptr);
  EXPECT_EQ(v.find("zz"), nullptr);
  EXPECT_EQ(v.find("a")->find("x"), nullptr);
  EXPECT_EQ(v.at(0), nullptr);
  EXPECT_DOUBLE_EQ(v.find("n")->as_number(), 1.5);
  EXPECT_DOUBLE_EQ(v.find("a")->at(0)->as_number(), 10.0);
  // The largest unsigned 64-bit number has no exact double, so as_number rounds it, here to 2^64.
  // The literal on the right is rounded the same way.
  EXPECT_DOUBLE_EQ(v.find("u")->as_number(), 18446744073709551615.0);
}

// ---------------------------------------------------------------------------
// Writers

TEST(JsonWrite, CompactFormRoundTrips) {
  const char* docs[] = {
      R"({"b":1,"a":[true,false,null,"x",-3,2.5,{}],"c":{"d":[]}})",
      R"([1,1.0,-0.0,0.1,1e16,1.5e-7,"\u0000"])",
      R"("é/\u007f")",
  };
  const char* expected[] = {
      R"({"b":1,"a":[true,false,null,"x",-3,2.5,{}],"c":{"d":[]}})",
      R"([1,1.0,-0.0,0.1,1e16,1.5e-7,"\u0000"])",
      "\"\xC3\xA9/\x7f\"",
  };
  for (std::size_t i = 0; i < std::size(docs); ++i) {
    EXPECT_EQ(dump(parsed(docs[i])), expected[i]);
    EXPECT_EQ(parsed(dump(parsed(docs[i]))), parsed(docs[i]));
  }
  std::string out = "x";
  // dump_to appends, so the "x" already in the string has to survive.
  dump_to(out, parsed(" [ 1 , 2 ] "));
  EXPECT_EQ(out, "x[1,2]");
}

TEST(JsonWrite, StringLiteralEscapeSet) {
  struct Case {
    std::string in, out;
  };
  // Only the quote, the backslash and bytes below 0x20 are escaped, with the short form where JSON
  // has one; the slash, 0x7f and valid UTF-8 pass unchanged. A lone lead byte becomes one U+FFFD,
  // while the encoded surrogate ED A0 80 becomes three, one for each byte.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC2\x80 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC2\x80 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays as it is
      {"  spaced  ", "\"  spaced  \""},
      // Bytes that are not UTF-8 become U+FFFD so the output stays valid.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(is_valid(out)) << out;
  }
}

TEST(JsonWrite, ShortestRoundTripDoubles) {
  struct Case {
    double d;
    const char* text;
  };
  // The form switches with the magnitude: 1e15 is still written out and 1e16 gets an exponent;
  // 0.00001 is written out and 0.000001 becomes 1e-6. Whole numbers keep ".0" so that they stay
  // Floats when read back. JSON has no NaN or infinity, so these become null and do not
  // round-trip.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.d), c.text);
    EXPECT_EQ(dump(Value(c.d)), c.text);
  }
  // Every finite double reads back as the same float.
  const double samples[] = {1.5, 0.1, 1e16, 1e-6, 2.5e-308, 9007199254740993.0, 4.35, 1e22, 1e23};
  // The is_float check matters as much as the value: a text without a point or an exponent, such
  // as "9007199254740992", would come back as an Int. That sample's literal, 2^53 + 1, is itself
  // rounded to 2^53 by the double type.
  for (double d : samples) {
    const Value v = parsed(format_double(d));
    ASSERT_TRUE(v.is_float()) << d;
    EXPECT_EQ(v.as_float(), d);
  }
  EXPECT_EQ(dump(parsed("[1.50, 100, 1e2, 1E+2, 2.5e-3]")), "[1.5,100,100.0,100.0,0.0025]");
}

TEST(JsonWrite, PrettyLayout) {
  // Each level indents by two spaces, an empty container stays on one line even inside another,
  // and no line feed follows the last character.
  EXPECT_EQ(pretty(parsed("[1,[2,3],{}]")), "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]");
  EXPECT_EQ(pretty(parsed(R"({"name":"Ada","id":7})")), "{\n  \"name\": \"Ada\",\n  \"id\": 7\n}");
  EXPECT_EQ(pretty(parsed(R"({"a":{"b":[]},"c":[{"d":null}]})")),
            "{\n  \"a\": {\n    \"b\": []\n  },\n  \"c\": [\n    {\n      \"d\": null\n    }\n  ]\n}");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case flat[] = {{"{ }", "{}"}, {"[ ]", "[]"}, {"7", "7"}, {"\"s\"", "\"s\""}, {"2.0", "2.0"}};
  for (const auto& c : flat) EXPECT_EQ(pretty(parsed(c.in)), c.out);
}

// Drives a PrettyWriter over the value by hand, one call per token.
void stream(PrettyWriter& w, const Value& v) {
  // Containers reach the writer only as begin and end calls and scalars through value, so the
  // writer has to work out commas, line breaks and indentation from its own nesting state. The
  // recursion closes each container before its next sibling starts, and each key comes right
  // before its value.
  if (v.is_array()) {
    w.begin_array();
    for (const auto& e : v.as_array()) stream(w, e);
    w.end_array();
  } else if (v.is_object()) {
    w.begin_object();
    for (const auto& [k, e] : v.as_object()) {
      w.key(k);
      stream(w, e);
    }
    w.end_object();
  } else {
    w.value(v);
  }
}

TEST(JsonPrettyWriter, StreamsTheSameBytesAsPretty) {
  const char* docs[] = {
      R"({"format":"x","items":[{"id":"a","n":[1,2.5,{"q":"\"\n"}],"e":{}},{"id":"b","t":[]}],"c":[]})",
      "[]",
      "{}",
      "[[[]],{},[{}]]",
      "\"top\"",
      "-4",
  };
  for (const char* doc : docs) {
    const Value v = parsed(doc);
    // The buffer size may change how the output is cut into chunks but not the bytes. Size 1
    // forces frequent hand-overs, 7 cuts at uneven places, and 64 KiB is larger than any of these
    // documents.
    for (std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
      std::string out;
      std::size_t chunks = 0;
      PrettyWriter w(
          [&](std::string_view chunk) {
            out += chunk;
            ++chunks;
            return true;
          },
          buffer);
      stream(w, v);
      EXPECT_TRUE(w.finish());
      EXPECT_FALSE(w.error());
      EXPECT_EQ(out, pretty(v)) << doc << " buffer " << buffer;
      // Only a document of more than 8 bytes is required to arrive in several chunks, and only
      // with the one-byte buffer; how many there are is left open.
      if (buffer == 1 && out.size() > 8) {
        EXPECT_GT(chunks, 1u);
      }

      // Whole values at any position give the same bytes as well.
      std::string whole;
      // The comma expression appends the chunk and then yields true, which tells the writer to go
      // on. Members are passed as whole values here, so value has to indent a nested container by
      // its depth in the stream and not as if it stood at the top.
      PrettyWriter w2([&](std::string_view chunk) { return whole += chunk, true; }, buffer);
      if (v.is_object()) {
        w2.begin_object();
        for (const auto& [k, e] : v.as_object()) {
          w2.key(k);
          w2.value(e);
        }
        w2.end_object();
      } else {
        w2.value(v);
      }
      EXPECT_TRUE(w2.finish());
      EXPECT_EQ(whole, pretty(v)) << doc;
    }
  }
}

TEST(JsonPrettyWriter, SinkFailureStopsTheWriter) {
  int calls = 0;
  PrettyWriter w(
      [&](std::string_view) {
        // Returning false reports a failed write. With a buffer of 4 bytes the sink is reached
        // early, long before the 100 values are through.
        ++calls;
        return false;
      },
      4);
  w.begin_array();
  for (int i = 0; i < 100; ++i) w.value(Value("abcdefgh"));
  w.end_array();
  // The failure sticks: the remaining values, end_array and finish must not call the sink again,
  // which is why the count stays at 1. A second call could write output with a gap in it.
  EXPECT_TRUE(w.error());
  EXPECT_FALSE(w.finish());
  EXPECT_EQ(calls, 1);
}

TEST(JsonPrettyWriter, MisuseFailsInsteadOfWritingBrokenJson) {
  // The sink here accepts every chunk, so a false result from finish can only come from the order
  // of the calls. A misused writer does not stop the caller at the wrong call; the result of
  // finish has to be checked.
  auto run = [](auto&& calls) {
    std::string out;
    PrettyWriter w([&](std::string_view c) { return out += c, true; });
    calls(w);
    return w.finish();
  };
  // In turn: a container left open, a member without a key, a key inside an array, a key without a
  // value, a closing call of the wrong kind, no value at all, a second top-level value, and a
  // container opened after the top-level one was closed. The last line is a correct sequence,
  // showing that finish does not simply refuse everything.
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_array(); }));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_object(), w.value(1), w.end_object(); }));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_array(), w.key("k"), w.end_array(); }));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_object(), w.key("k"), w.end_object(); }));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_array(), w.end_object(); }));
  EXPECT_FALSE(run([](PrettyWriter&) {}));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.value(1), w.value(2); }));
  EXPECT_FALSE(run([](PrettyWriter& w) { w.begin_array(), w.end_array(), w.begin_array(); }));
  EXPECT_TRUE(run([](PrettyWriter& w) { w.begin_object(), w.key("k"), w.value(1), w.end_object(); }));
}

}  // namespace
}  // namespace tervo::json
