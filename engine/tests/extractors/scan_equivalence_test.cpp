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
  const auto texts = random_texts({"/", "/", "~", "a", " ", "(", ",", "\"", ":", "\u00a0", "\\", "C", "\n"},
                                  3000, 24);
  for (const std::string& text : texts) {
    std::vector<Span> found;
    for (const Entity& e : extractor.extract(text)) {
      if (e.attributes && e.attributes->platform == "unix") found.push_back({e.position.start, e.position.end});
    }
    const auto expected = plain_unix_paths(text);
    ASSERT_EQ(found.size(), expected.size()) << text;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start, expected[i].start) << text;
      EXPECT_EQ(found[i].end, expected[i].end) << text;
    }
  }
}

}  // namespace
}  // namespace tervo::engine::extractors
