// The extractors that skip hopeless start positions for speed must find
// exactly what the plain loop finds: search from p, test the match, go on at
// max(s + 1, e) after a kept match and at s + 1 after a rejected one.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/core/regex.h"
#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"
#include "engine/src/text/units.h"

namespace tervo::engine::extractors {
namespace {

// Random texts over a small alphabet of the characters that matter.
std::vector<std::string> random_texts(const std::vector<std::string>& alphabet, std::size_t count,
                                      std::size_t max_length) {
  std::uint64_t state = 42;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    const std::size_t length = next() % max_length;
    for (std::size_t k = 0; k < length; ++k) t += alphabet[next() % alphabet.size()];
    out.push_back(std::move(t));
  }
  return out;
}

// The fast finder's spans are the plain loop's, in order; the text is named
// on a difference.
void expect_same_spans(const std::vector<Span>& found, const std::vector<Span>& expected, std::string_view text) {
  ASSERT_EQ(found.size(), expected.size()) << text;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].start, expected[i].start) << text;
    EXPECT_EQ(found[i].end, expected[i].end) << text;
  }
}

std::vector<Span> plain_unix_paths(std::string_view text) {
  static const LazyRegex re{R"(~?/[^\s"'<>|()\[\],;:]+)"};
  std::vector<Span> out;
  std::size_t p = 0;
  while (p <= text.size()) {
    const auto m = re.find(text, p);
    if (!m) break;
    if (unix_path_boundary(text, m->start)) {
      out.push_back(*m);
      p = std::max(m->start + 1, m->end);
    } else {
      p = m->start + 1;
    }
  }
  return out;
}

TEST(ScanEquivalence, UnixPaths) {
  const FilePathExtractor extractor;
  const auto texts = random_texts({"/", "/", "~", "a", " ", "(", ",", "\"", ":", "\u00a0", "\\", "C", "\n"}, 3000, 24);
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const Entity& e : extractor.extract(text)) {
      if (e.attributes && e.attributes->platform == "unix") found.push_back({e.position.start, e.position.end});
    }
    const auto expected = plain_unix_paths(text);
    expect_same_spans(found, expected, text);
  }
}

// Whether the lowered unit text is one of the names of the table.
bool names_a_unit(std::string_view written) {
  const std::string lower = text_scan::to_lower(written);
  for (const units::UnitDef& unit : units::UNITS) {
    for (const std::string_view alias : unit.aliases) {
      if (alias == lower) return true;
    }
  }
  return false;
}

// The plain loop of the measurement finder: every rejected match goes on at
// s + 1.
std::vector<Span> plain_measurements(std::string_view text) {
  std::vector<Span> out;
  std::size_t p = 0;
  while (p <= text.size()) {
    const auto m = units::MEASUREMENT_RE.captures(text, p);
    if (!m) break;
    const Span s = m->whole();
    const bool bad_left = s.start > 0 && (text_scan::is_ascii_alnum(text[s.start - 1]) || text[s.start - 1] == ',' ||
                                          text[s.start - 1] == '.');
    const bool bad_right = s.end < text.size() && text_scan::is_ascii_alnum(text[s.end]);
    if (bad_left || bad_right || !names_a_unit(m->text(2))) {
      p = s.start + 1;
    } else {
      out.push_back(s);
      p = std::max(s.end, s.start + 1);
    }
  }
  return out;
}

TEST(ScanEquivalence, Measurements) {
  const auto texts = random_texts(
      {"1", "2", "0", ",", ".", "-", " ", "x", "km", " km", "kmx", "mi", "g", "°C", "\n", "KM", "Mph", "ſ", "\u212a"},
      4000, 24);
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const units::UnitMatch& m : units::find_all(text)) found.push_back({m.start, m.end});
    const auto expected = plain_measurements(text);
    expect_same_spans(found, expected, text);
  }
}

// Long unit names, in any case, with letters beyond ASCII that lower or
// fold to the ASCII ones of a name.
TEST(ScanEquivalence, MeasurementsWithLongAndFoldedNames) {
  const auto texts = random_texts(
      {"1",           "12",         " ",     ",",      ".",       "5 ",        "centimetres", "CentiMeters",
       "kilogrammeS", "Fahrenheit", "mileſ", "poundſ", "\u212am", "\u212aM/h", "°F",          "°f",
       "℃",           "İnches",     "feet",  "x",      "é",       "\u00b5m"},
      4000, 40);
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const units::UnitMatch& m : units::find_all(text)) found.push_back({m.start, m.end});
    const auto expected = plain_measurements(text);
    expect_same_spans(found, expected, text);
  }
}

// The plain loop of the card extractor: every refused candidate goes on at
// s + 1.
std::vector<Span> plain_cards(std::string_view text) {
  static const LazyRegex re{R"((?-u:\b)[0-9](?:[ -]?[0-9]){12,18}(?-u:\b))"};
  std::vector<Span> out;
  std::size_t p = 0;
  while (p <= text.size()) {
    const auto m = re.captures(text, p);
    if (!m) break;
    const Span s = m->whole();
    const std::string digits = card_digits(m->text(0));
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      int d = digits[digits.size() - 1 - i] - '0';
      if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
      sum += d;
    }
    if (sum % 10 == 0 && card_brand(digits)) {
      out.push_back(s);
      p = std::max(s.start + 1, s.end);
    } else {
      p = s.start + 1;
    }
  }
  return out;
}

TEST(ScanEquivalence, CardNumbers) {
  const auto texts = random_texts({"4111 1111 1111 1111", "5500-0000-0000-0004", "378282246310005", "6011111111111117",
                                   "1", "4", "0", " ", "-", "x", "_", "12 ", "2", "é", "42424242424242424242"},
                                  3000, 8);
  const CreditCardExtractor extractor;
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const Entity& e : extractor.extract(text)) found.push_back({e.position.start, e.position.end});
    const auto expected = plain_cards(text);
    expect_same_spans(found, expected, text);
  }
}

std::vector<Span> plain_unscoped_keys(std::string_view text) {
  static const LazyRegex re{R"((?-u:\b)sk-[A-Za-z0-9_\-]{20,})"};
  std::vector<Span> out;
  std::size_t p = 0;
  while (p <= text.size()) {
    const auto m = re.find(text, p);
    if (!m) break;
    const std::string_view rest = text.substr(m->start + 3);
    if (rest.starts_with("proj-") || rest.starts_with("svcacct-") || rest.starts_with("admin-") ||
        rest.starts_with("ant-")) {
      p = m->start + 1;
    } else {
      out.push_back(*m);
      p = std::max(m->start + 1, m->end);
    }
  }
  return out;
}

TEST(ScanEquivalence, UnscopedOpenAiKeys) {
  const auto texts =
      random_texts({"sk-", "ant-", "proj-", "admin-", "a", "B", "7", "_", "-", " ", "x", "aaaaaaaaaa"}, 4000, 16);
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const Entity& e : unscoped_openai_keys(text)) found.push_back({e.position.start, e.position.end});
    const auto expected = plain_unscoped_keys(text);
    expect_same_spans(found, expected, text);
  }
}

// The stretches searched around usable runs hold every match a search of
// the whole text finds: here a number counts only when "$" comes before it
// or "k" after it, and runs that neither reaches are left out.
TEST(ScanEquivalence, NumberRunsLeaveOutOnlyHopelessRuns) {
  static const LazyRegex re{R"(\$[0-9][0-9 ]*|[0-9][0-9 ]*k)"};
  const auto in_run = [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U' '; };
  const auto texts = random_texts({"1", "2", " ", "$", "k", "x", "\n", "12", " 3"}, 4000, 24);
  for (const std::string& text : texts) {
    text_scan::NumberRuns runs(text, in_run, [&](std::size_t start, std::size_t end) {
      return (start > 0 && text[start - 1] == '$') || (end < text.size() && text[end] == 'k');
    });
    std::vector<Span> found;
    runs.scan(re, [&](const Captures& caps, std::size_t base) {
      found.push_back({caps.whole().start + base, caps.whole().end + base});
      return std::max(found.back().end, found.back().start + 1);
    });
    std::vector<Span> expected;
    for (std::size_t p = 0; p <= text.size();) {
      const auto m = re.find(text, p);
      if (!m) break;
      expected.push_back(*m);
      p = std::max(m->end, m->start + 1);
    }
    expect_same_spans(found, expected, text);
  }
}

// Texts that once made the scans restart inside the same run from each of
// its positions; the plain loop above would take minutes over them.
TEST(ScanEquivalence, HostileRunsAreScannedOnce) {
  const std::string digits(200000, '7');
  const auto one = [](std::string_view text) {
    std::vector<Span> out;
    for (const units::UnitMatch& m : units::find_all(text)) out.push_back({m.start, m.end});
    return out;
  };
  EXPECT_TRUE(one("x" + digits + " km").empty());
  EXPECT_TRUE(one(digits + " kmx").empty());
  const auto after_minus = one("x-" + digits + " km");
  ASSERT_EQ(after_minus.size(), 1u);
  EXPECT_EQ(after_minus[0].start, 2u);

  std::string prefixes;
  while (prefixes.size() < 786429) prefixes += "sk-ant-";
  EXPECT_TRUE(unscoped_openai_keys(prefixes).empty());
  const auto keys = unscoped_openai_keys(prefixes + " sk-abcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].position.start, prefixes.size() + 1);
}

}  // namespace
}  // namespace tervo::engine::extractors
