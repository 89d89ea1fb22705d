/*
 * Compares two ways of searching one text: directly, and through a Subject checked once
 * beforehand. Both must give equal counts, hits and spans from each byte offset, for valid text as
 * well as for text with broken UTF-8. Patterns that fail to compile must find nothing through
 * either type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/core/regex.h"

namespace tervo::engine {
namespace {

// Searching a checked Subject answers exactly like searching the text.
TEST(RegexSubject, AgreesWithPlainSearchesAtEveryOffset) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\*\*[^*]+\*\*)", "a**b**c **d** é**f**"},
      {R"(\bword\b)", "word sword words word"},
      {R"((?m)^x)", "x\nax\nx"},
      {R"(ü+)", "aüübüc"},
  };
  for (const auto& [pattern, text] : cases) {
    const auto re = Regex::compile(pattern);
    ASSERT_TRUE(re) << pattern;
    const Subject subject(text);
    EXPECT_EQ(re->count(subject), re->count(text)) << pattern;
    // Runs one step beyond the end, and through the middle of multi-byte characters such as é, so
    // odd starts are compared too.
    for (std::size_t start = 0; start <= text.size() + 1; ++start) {
      EXPECT_EQ(re->is_match(subject, start), re->is_match(text, start)) << pattern << " at " << start;
      const auto a = re->find(text, start);
      const auto b = re->find(subject, start);
      ASSERT_EQ(a.has_value(), b.has_value()) << pattern << " at " << start;
      if (a) {
        EXPECT_EQ(a->start, b->start);
        EXPECT_EQ(a->end, b->end);
      }
    }
  }
}

// An invalid subject keeps PCRE2's own check of the part a search reads.
TEST(RegexSubject, InvalidUtf8AndBrokenPatterns) {
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it.
  const std::string invalid = "ab\xC3(cd";
  const Subject subject(invalid);
  EXPECT_FALSE(subject.valid());
  EXPECT_TRUE(Subject("é").valid());
  EXPECT_FALSE(Subject("\xED\xA0\x80").valid());  // a surrogate
  const auto re = Regex::compile("cd");
  ASSERT_TRUE(re);
  for (std::size_t start = 0; start <= invalid.size(); ++start) {
    EXPECT_EQ(re->find(subject, start).has_value(), re->find(invalid, start).has_value()) << start;
  }
  EXPECT_FALSE(re->is_match(subject));

  const LazyRegex broken("(unclosed");
  EXPECT_FALSE(broken.is_match(Subject("(unclosed")));
  EXPECT_EQ(broken.count(Subject("(unclosed")), 0u);
  const LazyRegex b("b");
  // Starting at 2 skips the b at 1, so the hit is at 3.
  EXPECT_EQ(b.find(Subject("abcb"), 2)->start, 3u);
}

}  // namespace
}  // namespace tervo::engine
