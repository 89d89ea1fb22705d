/*
 * Pins the exact JSON text written for format signals, entities and output-destroys values, and
 * what the entity reader accepts, shares and refuses. Most writer cases compare whole strings, so
 * member order, member names and number form are part of the contract. Entities have two write
 * paths, entities_json directly to text and entities_to_json followed by json::dump, and one case
 * holds their bytes equal. The reader, parse_entities_json, runs both on literal text and on the
 * writer's own output, so renaming a member means changing writer, reader and these strings
 * together.
 */
#include <limits>

#include <gtest/gtest.h>

#include "engine/src/core/types.h"

namespace tervo::engine {
namespace {

TEST(FormatSignalJson, MembersInOrderAndAbsentOnesLeftOut) {
  // Across the rows valid is absent, false and true, which shows that a set false is still written
  // and only an absent value drops the member.
  const std::vector<FormatSignal> signals = {
      {.format = "json", .category = FormatCategory::Data, .confidence = 0.95},
      {.format = "code",
       .category = FormatCategory::Code,
       .confidence = 0.7,
       .valid = false,
       .language = "python",
       .extension = "py"},
      {.format = "html", .category = FormatCategory::Markup, .confidence = 1.0, .valid = true},
      {.format = "url", .category = FormatCategory::Text, .confidence = 0.5, .extension = "x\"y"},
  };
  // A whole number keeps its fraction, so 1.0 is written as 1.0 and not 1, and the quote inside
  // x"y comes out escaped.
  EXPECT_EQ(
      format_signals_json(signals),
      R"([{"format":"json","category":"data","confidence":0.95},)"
      R"({"format":"code","category":"code","confidence":0.7,"valid":false,"language":"python","extension":"py"},)"
      R"({"format":"html","category":"markup","confidence":1.0,"valid":true},)"
      R"({"format":"url","category":"text","confidence":0.5,"extension":"x\"y"}])");
  EXPECT_EQ(format_signals_json({}), "[]");
}

TEST(FormatSignalJson, NonFiniteConfidenceIsNull) {
  // JSON has no number form for NaN or the infinities. The member stays in place with null, so the
  // text remains parseable and the object keeps its shape.
  for (double c : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    FormatSignal s{.format = "csv", .category = FormatCategory::Data, .confidence = c};
    EXPECT_EQ(json::dump(format_signal_to_json(s)), R"({"format":"csv","category":"data","confidence":null})");
  }
}

TEST(EntityJson, AttributesAbsentEmptyOrFull) {
  // The first two entities differ in kind: absent attributes write no member at all, while present
  // but empty ones write {}.
  const std::vector<Entity> entities = {
      {.type = EntityType::Uuid, .value = "0f", .position = {3, 5}},
      {.type = EntityType::FilePath, .value = "/tmp/ä", .position = {0, 7}, .attributes = EntityAttributes{}},
      {.type = EntityType::Secret,
       .value = "sk-1",
       .position = {10, 14},
       .attributes = EntityAttributes{.subtype = "api-key", .format = "f", .platform = "openai", .prefix_end = 3}},
      {.type = EntityType::Ip, .value = "::1", .position = {0, 3}, .attributes = EntityAttributes{.subtype = "ipv6"}},
  };
  // The field prefix_end is written as prefixEnd, position becomes a two-element array, and the
  // non-ASCII ä passes through unescaped.
  EXPECT_EQ(entities_json(entities),
            R"([{"type":"uuid","value":"0f","position":[3,5]},)"
            R"({"type":"file-path","value":"/tmp/ä","position":[0,7],"attributes":{}},)"
            R"({"type":"secret","value":"sk-1","position":[10,14],"attributes":)"
            R"({"subtype":"api-key","format":"f","platform":"openai","prefixEnd":3}},)"
            R"({"type":"ip","value":"::1","position":[0,3],"attributes":{"subtype":"ipv6"}}])");
}

// The length 13 is passed by hand because the file path value holds a NUL byte. Without it the
// string would end after 11 bytes, losing the NUL and the z, so recount it when the literal
// changes. The largest size_t offsets would show a detour through a signed or floating type.
TEST(EntityJson, StoredTextIsTheDumpOfTheDocumentForm) {
  // The stored text is written directly; it must stay byte for byte what the
  // document form dumps, escapes and large offsets included.
  const std::vector<Entity> entities = {
      {.type = EntityType::Email, .value = "a\"b\\c@d.e", .position = {0, 9}},
      {.type = EntityType::FilePath,
       .value = std::string("C:\\tmp\n\t\x01\x1f\x7f\0z", 13),
       .position = {std::numeric_limits<std::size_t>::max() - 1, std::numeric_limits<std::size_t>::max()},
       .attributes = EntityAttributes{.platform = "win\"dows"}},
      {.type = EntityType::Money,
       .value = "€ 5 \u2028",
       .position = {12, 20},
       .attributes = EntityAttributes{.subtype = "EUR", .format = "symbol"}},
      {.type = EntityType::Secret,
       .value = "",
       .position = {0, 0},
       .attributes = EntityAttributes{.format = "", .prefix_end = 0}},
      {.type = EntityType::Timestamp, .value = "1", .position = {1, 2}, .attributes = EntityAttributes{}},
  };
  EXPECT_EQ(entities_json(entities), json::dump(entities_to_json(entities)));
  // Writing each entity alone as a one-element span ties a mismatch to one entity, while the whole
  // list above also covers the separators.
  for (const Entity& e : entities) {
    EXPECT_EQ(entities_json(std::span(&e, 1)), json::dump(entities_to_json(std::span(&e, 1))));
  }
  EXPECT_EQ(entities_json({}), "[]");
}

TEST(EntityJson, ReadNeighboursWithEqualAttributesShareThem) {
  const auto back =
      parse_entities_json(R"([{"type":"ip","value":"1.1.1.1","position":[0,7],"attributes":{"subtype":"ipv4"}},)"
                          R"({"type":"ip","value":"2.2.2.2","position":[8,15],"attributes":{"subtype":"ipv4"}},)"
                          R"({"type":"ip","value":"::1","position":[16,19],"attributes":{"subtype":"ipv6"}},)"
                          R"({"type":"ip","value":"::2","position":[20,23],"attributes":{"subtype":"ipv6"}},)"
                          R"({"type":"uuid","value":"u","position":[24,25]}])");
  // The error text is streamed only when the assertion fails, so error() is not touched on a
  // successful result.
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_EQ(back->size(), 5u);
  const auto& e = *back;
  // These two checks compare addresses, not values: neighbours with equal attributes must refer to
  // one stored object.
  EXPECT_EQ(&*e[0].attributes, &*e[1].attributes);
  EXPECT_EQ(&*e[2].attributes, &*e[3].attributes);
  // Sharing must stop where the attributes change, here from ipv4 to ipv6 between the second and
  // third entity.
  EXPECT_EQ(e[1].attributes, (EntityAttributes{.subtype = "ipv4"}));
  EXPECT_EQ(e[2].attributes, (EntityAttributes{.subtype = "ipv6"}));
  // An entity without the member must not inherit the attributes of the one before it.
  EXPECT_FALSE(e[4].attributes);
}

TEST(EntityJson, EveryTypeRoundTripsThroughTheReader) {
  std::vector<Entity> all;
  // Casting the index works because the enum values run from 0 to kEntityTypeCount - 1 without
  // gaps.
  for (std::size_t i = 0; i < kEntityTypeCount; ++i) {
    const auto type = static_cast<EntityType>(i);
    EXPECT_EQ(json::dump(entity_type_to_json(type)), "\"" + std::string(entity_type_text(type)) + "\"");
    // Value and position differ for each index, so a swapped or lost entity breaks the final
    // comparison.
    all.push_back({.type = type, .value = std::string(entity_type_text(type)), .position = {i, i + 1}});
  }
  all.push_back({.type = EntityType::Secret,
                 .value = "v",
                 .position = {0, 1},
                 .attributes = EntityAttributes{.subtype = "s", .platform = "p", .prefix_end = 1}});
  // Present but empty attributes must come back present. Reading {} as absent would fail the
  // comparison, since the two states are unequal.
  all.push_back({.type = EntityType::Color, .value = "#fff", .position = {0, 4}, .attributes = EntityAttributes{}});
  auto back = parse_entities_json(entities_json(all));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, all);
}

TEST(EntityReader, AcceptsMissingOrNullAttributesAndSkipsOtherMembers) {
  const Entity plain{.type = EntityType::Uuid, .value = "u", .position = {1, 2}};
  // In order: attributes missing, attributes null, unknown members with the known ones reordered,
  // and extra whitespace. Each must give the same entity as plain.
  const char* same[] = {
      R"([{"type":"uuid","value":"u","position":[1,2]}])",
      R"([{"type":"uuid","value":"u","position":[1,2],"attributes":null}])",
      R"([{"extra":{"deep":[1,2,3]},"position":[1,2],"value":"u","type":"uuid","note":"x"}])",
      " [ {\"type\":\"uuid\",\"value\":\"u\",\"position\":[1, 2]} ] \n",
  };
  for (const char* text : same) {
    auto got = parse_entities_json(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
    ASSERT_EQ(got->size(), 1u) << text;
    EXPECT_EQ((*got)[0], plain) << text;
  }
  // A null inside attributes counts as absent and the unknown x is skipped, so format is the only
  // field left set.
  auto with_attrs = parse_entities_json(
      R"([{"type":"ip","value":"v","position":[0,1],"attributes":{"subtype":null,"format":"f","x":1,"prefixEnd":null}}])");
  ASSERT_TRUE(with_attrs.has_value()) << with_attrs.error().message;
  EXPECT_EQ((*with_attrs)[0].attributes, (EntityAttributes{.format = "f"}));
  // An empty list is a success with no entities, unlike the empty text, which the reader refuses.
  EXPECT_EQ(parse_entities_json("[]").value(), std::vector<Entity>{});
}

TEST(EntityReader, RefusesTheWholeListOnABadEntity) {
  // The rows cover malformed positions, unknown or wrongly cased types, missing, mistyped or
  // repeated members, bad attributes and broken outer text. An offset of 1.0 is refused although
  // it equals 1, and a valid first entity does not save a list whose second item is 5.
  const char* bad[] = {
      R"([{"type":"uuid","value":"u","position":[1]}])",
      R"([{"type":"uuid","value":"u","position":[1,2,3]}])",
      R"([{"type":"uuid","value":"u","position":[-1,2]}])",
      R"([{"type":"uuid","value":"u","position":[1.0,2]}])",
      R"([{"type":"uuid","value":"u","position":"1,2"}])",
      R"([{"type":"guid","value":"u","position":[1,2]}])",
      R"([{"type":"UUID","value":"u","position":[1,2]}])",
      R"([{"value":"u","position":[1,2]}])",
      R"([{"type":"uuid","position":[1,2]}])",
      R"([{"type":"uuid","value":"u"}])",
      R"([{"type":"uuid","value":7,"position":[1,2]}])",
      R"([{"type":"uuid","type":"uuid","value":"u","position":[1,2]}])",
      R"([{"type":"uuid","value":"u","position":[1,2],"attributes":{"subtype":"a","subtype":"b"}}])",
      R"([{"type":"uuid","value":"u","position":[1,2],"attributes":{"prefixEnd":-1}}])",
      R"([{"type":"uuid","value":"u","position":[1,2],"attributes":{"subtype":5}}])",
      R"([{"type":"uuid","value":"u","position":[1,2],"attributes":[]}])",
      R"([{"type":"uuid","value":"u","position":[1,2]}, 5])",
      R"([{"type":"uuid","value":"u","position":[1,2]},])",
      R"({"type":"uuid","value":"u","position":[1,2]})",
      "",
  };
  for (const char* text : bad) {
    auto got = parse_entities_json(text);
    EXPECT_FALSE(got.has_value()) << text;
    // EXPECT_FALSE does not stop the loop, so this guard keeps error() from being called on a row
    // that was wrongly accepted.
    if (!got) {
      EXPECT_FALSE(got.error().message.empty()) << text;
    }
  }
}

TEST(OutputDestroysJson, AllNoneOrTypeList) {
  // The two extremes are bare strings and a partial set is an array of type texts, so a consumer
  // must handle both JSON kinds.
  EXPECT_EQ(json::dump(output_destroys_to_json(OutputDestroys::all())), R"("all")");
  EXPECT_EQ(json::dump(output_destroys_to_json(OutputDestroys::none())), R"("none")");
  EXPECT_EQ(json::dump(output_destroys_to_json(OutputDestroys::of({EntityType::Uuid, EntityType::Money}))),
            R"(["uuid","money"])");
}

}  // namespace
}  // namespace tervo::engine
