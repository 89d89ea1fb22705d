/*
 * Checks the conversion of byte offsets in UTF-8 text to UTF-16 code units, first for the
 * positions of single and multiple entities, then for the prefix length inside an entity's value,
 * and last for a whole detection. Most tests share one short string that mixes characters of one,
 * two and four bytes, so byte and unit counts drift apart early. Expected values are written out
 * as numbers and not computed. Offsets inside a character, past the end or in malformed text have
 * defined results too.
 */
#include "engine/src/core/offsets.h"

#include <gtest/gtest.h>

namespace tervo::engine {
namespace {

// "a", U+00E9 (2 bytes), U+1F600 (4 bytes), "b": 8 bytes, 5 UTF-16 units.
const std::string kText =
    "a\xC3\xA9\xF0\x9F\x98\x80"
    "b";

// Type and value are fillers, since positions are converted from the text alone.
Entity span(std::size_t start, std::size_t end) {
  return Entity{.type = EntityType::Url, .value = "x", .position = {start, end}};
}

// Offset 7 lies after "a" (1 unit), the two-byte character (1) and the four-byte one (2), hence 4.
// An offset inside a character moves forward to its end: 4, 5 and 6 all give 4, just like 7.
// Offsets past the end are clamped to the full length of 5.
TEST(Utf16Offsets, ConversionTable) {
  struct Case {
    std::size_t byte;
    std::size_t unit;
  };
  const Case cases[] = {
      {0, 0},  {1, 1}, {3, 2}, {7, 4}, {8, 5},  // boundaries
      {2, 2},                                   // inside the two-byte character
      {4, 4},  {5, 4}, {6, 4},                  // inside the four-byte character
      {20, 5},                                  // past the end
  };
  for (const auto& c : cases) {
    const Entity e = span(0, c.byte);
    auto out = entities_with_utf16_offsets(std::span(&e, 1), kText);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position.end, c.unit) << "byte offset " << c.byte;
  }
}

TEST(Utf16Offsets, ManyEntitiesKeepOrderAndConvertIndependently) {
  // Deliberately unsorted, overlapping and partly empty, so a conversion that walks the text once
  // must not rely on rising offsets. In the last span 5 falls inside the four-byte character and
  // becomes 4, and 20 is clamped to 5.
  const std::vector<Entity> in = {span(7, 8), span(1, 7), span(0, 3), span(3, 3), span(5, 20)};
  const auto out = entities_with_utf16_offsets(in, kText);
  ASSERT_EQ(out.size(), in.size());
  const Position expected[] = {{4, 5}, {1, 4}, {0, 2}, {2, 2}, {4, 5}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].position, expected[i]) << i;
    EXPECT_EQ(out[i].type, in[i].type);
    EXPECT_EQ(out[i].value, in[i].value);
  }
  EXPECT_EQ(in[0].position, (Position{7, 8}));  // the input is untouched
  EXPECT_TRUE(entities_with_utf16_offsets({}, kText).empty());
}

TEST(Utf16Offsets, PrefixEndIsMeasuredWithinTheValue) {
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape before it. The prefix covers all 7 bytes: 2 units for the first character plus 3 for
  // the letters, so 5.
  Entity e{.type = EntityType::Secret,
           .value =
               "\xF0\x9F\x98\x80"
               "abc",
           .position = {0, 7},
           .attributes = EntityAttributes{.subtype = "token", .prefix_end = 7}};
  Entity no_prefix{.type = EntityType::Ip,
                   .value = "1.2.3.4",
                   .position = {0, 7},
                   .attributes = EntityAttributes{.subtype = "ipv4"}};
  Entity past{.type = EntityType::Secret,
              .value = "\xF0\x9F\x98\x80",
              .position = {0, 4},
              .attributes = EntityAttributes{.prefix_end = 9}};
  Entity empty{
      .type = EntityType::Secret, .value = "", .position = {0, 0}, .attributes = EntityAttributes{.prefix_end = 3}};
  const std::vector<Entity> in = {e, no_prefix, past, empty};
  // All four entities are converted against the first one's text, 5 units long. The third expects
  // 2, the length of its own value; measuring its prefix_end of 9 against the text would give 5.
  const auto out = entities_with_utf16_offsets(in, e.value);
  EXPECT_EQ(out[0].attributes->prefix_end, 5u);
  EXPECT_EQ(out[0].attributes->subtype, "token");
  EXPECT_EQ(out[1].attributes->prefix_end, std::nullopt);
  EXPECT_EQ(out[1].attributes->subtype, "ipv4");
  EXPECT_EQ(out[2].attributes->prefix_end, 2u);
  EXPECT_EQ(out[3].attributes->prefix_end, 0u);
}

// The length is counted from the text passed in, so the stored 8 and the wrong 1234 both lead to
// 5. Source, target and formats come through unchanged.
TEST(Utf16Offsets, DetectionCountsTheTextAfresh) {
  Detection d;
  d.source.app_name = "Code";
  d.formats.push_back(FormatSignal{.format = "url", .category = FormatCategory::Text, .confidence = 0.9});
  d.target = AppContext{.app_name = "Slack"};
  d.text_length = 8;
  auto out = detection_with_utf16_offsets(d, kText);
  EXPECT_EQ(out.text_length, 5u);
  EXPECT_TRUE(out.entities.empty());
  EXPECT_EQ(out.source, d.source);
  EXPECT_EQ(out.target, d.target);
  EXPECT_EQ(out.formats, d.formats);

  d.entities = {span(3, 7)};
  d.text_length = 1234;  // not derived from the old value
  out = detection_with_utf16_offsets(d, kText);
  EXPECT_EQ(out.text_length, 5u);
  EXPECT_EQ(out.entities[0].position, (Position{2, 4}));
  EXPECT_EQ(detection_with_utf16_offsets(Detection{}, "").text_length, 0u);
}

TEST(Utf16Offsets, MalformedBytesCountAsOneUnitEach) {
  // A stray continuation byte, a truncated three-byte sequence at the end.
  const std::string text =
      "a\x80"
      "b\xE2\x82";
  // The end lies far beyond the 5 bytes, so clamping yields the unit count of the whole text: "a",
  // the stray byte, "b" and the two bytes of the cut-off sequence, one unit each. The truncated
  // sequence is not merged into a single unit, which would give 4.
  const Entity e = span(0, 100);
  auto out = entities_with_utf16_offsets(std::span(&e, 1), text);
  EXPECT_EQ(out[0].position.end, 5u);
}

}  // namespace
}  // namespace tervo::engine
