#include <vector>

#include <gtest/gtest.h>

#include "engine/src/create.h"

namespace tervo::engine {
namespace {

TEST(EntityExtractorRegistration, DetectionListsEntitiesExtractorByExtractor) {
  const TervoEngine engine = create_tervo_engine();
  const Detection d = engine.detect(RawInput{.text = "Pay $5 to a@b.io at 10.0.0.1", .source = {}});
  std::vector<EntityType> types;
  for (const Entity& e : d.entities) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<EntityType>{EntityType::Email, EntityType::Ip, EntityType::Money}));
}

}  // namespace
}  // namespace tervo::engine
