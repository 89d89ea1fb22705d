#include "engine/src/core/types.h"

#include <gtest/gtest.h>

#include "engine/src/core/interfaces.h"

namespace tervo::engine {
namespace {

TEST(EntityTypeText, EveryTypeRoundTrips) {
  const char* texts[] = {"email", "ip", "phone", "secret", "uuid", "url", "file-path",
                         "timestamp", "color", "username", "measurement", "credit-card", "money"};
  for (std::size_t i = 0; i < kEntityTypeCount; ++i) {
    auto type = static_cast<EntityType>(i);
    EXPECT_EQ(entity_type_text(type), texts[i]);
    EXPECT_EQ(entity_type_from_text(texts[i]), type);
  }
  EXPECT_EQ(entity_type_from_text("Email"), std::nullopt);
  EXPECT_EQ(entity_type_from_text("ipv4"), std::nullopt);
}

TEST(CodeTexts, FormatAndActionCategories) {
  EXPECT_EQ(format_category_text(FormatCategory::Data), "data");
  EXPECT_EQ(format_category_text(FormatCategory::Code), "code");
  EXPECT_EQ(format_category_text(FormatCategory::Markup), "markup");
  EXPECT_EQ(format_category_text(FormatCategory::Text), "text");
  EXPECT_EQ(action_category_text(ActionCategory::Format), "format");
  EXPECT_EQ(action_category_text(ActionCategory::Privacy), "privacy");
  EXPECT_EQ(action_category_text(ActionCategory::Text), "text");
  EXPECT_EQ(action_category_text(ActionCategory::Data), "data");
}

TEST(ApplyErrorMessage, ThreeExactTexts) {
  EXPECT_EQ(ApplyError::not_available("minify-json").message(),
            "action 'minify-json' is not available for current content");
  EXPECT_EQ(ApplyError::transform_failed("json-to-yaml", "not an object").message(),
            "action 'json-to-yaml' transform failed: not an object");
  EXPECT_EQ(ApplyError::text_length_mismatch("unindent", 10, 12).message(),
            "applying 'unindent': detection.text_length (10) does not match the input text "
            "length (12)");
}

}  // namespace
}  // namespace tervo::engine
