/*
 * Checks the core value types apart from JSON: the texts of the enum codes, the attributes box
 * that lets copied entities share storage, and the wording of apply errors. The box cases use two
 * measures, == for equal contents and the address &*box for whether two boxes hold the same
 * object. Sharing must stay invisible to holders, so an edit through one box may not change what
 * another reads.
 */
#include "engine/src/core/types.h"

#include <gtest/gtest.h>

#include "engine/src/core/interfaces.h"

namespace tervo::engine {
namespace {

TEST(EntityTypeText, EveryTypeRoundTrips) {
  // Indexed by enum value, so the order must match EntityType: texts[4] is "uuid". A new type
  // needs its text at the same index, because the loop reads up to kEntityTypeCount.
  const char* texts[] = {"email",     "ip",    "phone",    "secret",      "uuid",        "url",  "file-path",
                         "timestamp", "color", "username", "measurement", "credit-card", "money"};
  for (std::size_t i = 0; i < kEntityTypeCount; ++i) {
    auto type = static_cast<EntityType>(i);
    EXPECT_EQ(entity_type_text(type), texts[i]);
    EXPECT_EQ(entity_type_from_text(texts[i]), type);
  }
  // Lookup is exact: case matters, and ipv4 is an attribute subtype, not an entity type.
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

TEST(AttributesBox, ReadsLikeAnOptionalAndComparesByValue) {
  const AttributesBox none;
  const AttributesBox also_none = std::nullopt;
  const AttributesBox empty = EntityAttributes{};
  const AttributesBox ipv4 = EntityAttributes{.subtype = "ipv4"};
  const AttributesBox other_ipv4 = std::optional(EntityAttributes{.subtype = "ipv4"});
  EXPECT_FALSE(none.has_value());
  // Wrapping an empty optional gives an absent box, not a present one with empty attributes.
  EXPECT_FALSE(AttributesBox(std::optional<EntityAttributes>()));
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(ipv4->subtype, "ipv4");
  EXPECT_EQ((*ipv4).format, std::nullopt);

  EXPECT_EQ(none, also_none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_NE(none, empty);
  EXPECT_NE(empty, ipv4);
  // These boxes were built separately, so equality has to compare the attributes and not the
  // addresses.
  EXPECT_EQ(ipv4, other_ipv4);
  EXPECT_EQ(ipv4, (EntityAttributes{.subtype = "ipv4"}));
  EXPECT_NE(none, (EntityAttributes{}));
}

TEST(AttributesBox, CopiesShareUntilOneIsEdited) {
  Entity first{.type = EntityType::Ip,
               .value = "1.1.1.1",
               .position = {0, 7},
               .attributes = EntityAttributes{.subtype = "ipv4"}};
  Entity second = first;
  EXPECT_EQ(&*first.attributes, &*second.attributes);

  // The object is still shared with first here, so edit() must give second its own copy before the
  // write.
  second.attributes.edit().prefix_end = 2;
  EXPECT_NE(&*first.attributes, &*second.attributes);
  EXPECT_EQ(first.attributes, (EntityAttributes{.subtype = "ipv4"}));
  // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(second.attributes, (EntityAttributes{.subtype = "ipv4", .prefix_end = 2}));
  EXPECT_NE(first, second);

  // A box nobody shares is changed in place; an absent one becomes present.
  const EntityAttributes* own = &*second.attributes;
  // The earlier edit left second as sole holder, so this one keeps the address and own stays
  // valid.
  second.attributes.edit().format = "f";
  EXPECT_EQ(&*second.attributes, own);
  AttributesBox absent;
  absent.edit().subtype = "s";
  EXPECT_EQ(absent, (EntityAttributes{.subtype = "s"}));

  // Assignment, moves and self-assignment keep every holder's value.
  Entity third;
  third = first;
  // At this point third and first share one object, and self-assignment must not disturb either.
  third = third;
  EXPECT_EQ(third, first);
  Entity moved = std::move(third);
  EXPECT_EQ(moved, first);
  // Clearing one holder drops only its own hold; first must still read ipv4.
  moved.attributes = std::nullopt;
  EXPECT_FALSE(moved.attributes);
  EXPECT_EQ(first.attributes->subtype, "ipv4");
}

TEST(ApplyErrorMessage, ThreeExactTexts) {
  EXPECT_EQ(ApplyError::not_available("minify-json").message(),
            "action 'minify-json' is not available for current content");
  EXPECT_EQ(ApplyError::transform_failed("json-to-yaml", "not an object").message(),
            "action 'json-to-yaml' transform failed: not an object");
  // The detection's length comes first and the input's second; swapping 10 and 12 would change the
  // message.
  EXPECT_EQ(ApplyError::text_length_mismatch("unindent", 10, 12).message(),
            "applying 'unindent': detection.text_length (10) does not match the input text "
            "length (12)");
}

}  // namespace
}  // namespace tervo::engine
