/*
 * Turns entities into one-line strings and compares an extractor's whole output with the expected
 * lines. The comparison covers order as well as content, because the list form keeps the
 * extractor's order.
 */
#include "engine/tests/extractors/entity_helpers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tervo::engine::test {

std::string describe(const Entity& entity) {
  std::string out = fmt::format("{}@{}-{}", entity.value, entity.position.start, entity.position.end);
  if (!entity.attributes) return out;
  const EntityAttributes& a = *entity.attributes;
  // Keeps an attributes object with nothing set apart from no attributes at all, which returned
  // above without a mark.
  if (!a.subtype && !a.format && !a.platform && !a.prefix_end) return out + " {}";
  // Expected strings must list the attributes in this fixed order: subtype, format, platform,
  // prefixEnd.
  if (a.subtype) out += " subtype=" + *a.subtype;
  if (a.format) out += " format=" + *a.format;
  if (a.platform) out += " platform=" + *a.platform;
  if (a.prefix_end) out += fmt::format(" prefixEnd={}", *a.prefix_end);
  return out;
}

std::vector<std::string> describe(const std::vector<Entity>& entities) {
  std::vector<std::string> out;
  out.reserve(entities.size());
  for (const Entity& e : entities) out.push_back(describe(e));
  return out;
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

void expect_cases(const EntityExtractor& extractor, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(extractor.extract(c.text)), c.expected);
  }
}

}  // namespace tervo::engine::test
