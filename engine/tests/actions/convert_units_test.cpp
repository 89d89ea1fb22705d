/*
 * Tests an action that rewrites measurements inside running text, in one direction per action id.
 * A value already in the requested system is left as it stands, so mixed text can be offered both
 * ways and each way changes only its own half. The tests pin the rounding, the accepted spellings
 * of units and the count given in the note.
 */
#include "engine/src/actions/convert_units.h"

#include <gtest/gtest.h>

#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using convert_units::ConvertUnitsAction;

TEST(ConvertUnits, CatalogueEntry) {
  const ConvertUnitsAction p;
  EXPECT_EQ(p.id(), "convert-units");
  EXPECT_EQ(p.catalog_label(), "Convert units");
  EXPECT_EQ(p.description(), "Convert measurements between imperial and metric units.");
  EXPECT_EQ(p.category(), ActionCategory::Format);
  EXPECT_EQ(p.action_ids(), (std::vector<std::string>{"to-metric", "to-imperial"}));
  EXPECT_TRUE(p.keeps_document());
  EXPECT_EQ(p.output_destroys(), OutputDestroys::none());
  const std::vector<ActionExample> expected{
      {"to-metric", "Convert to metric", "Preheat to 400°F and add 1 lb butter.",
       "Preheat to 204.4°C and add 0.45 kg butter."},
      {"to-imperial", "Convert to imperial", "A 100 km trip at 22°C.", "A 62.14 mi trip at 71.6°F."},
  };
  EXPECT_EQ(p.examples(), expected);
  expect_examples_hold(p);
}

TEST(ConvertUnits, Conversions) {
  const ConvertUnitsAction p;
  // Results are rounded to two decimals, temperatures to one, and trailing zeros are dropped: 10
  // meters is 32.808 and prints as 32.81, 5 mm is 0.197 and prints as 0.2, and 100°F is 37.78 and
  // prints as 37.8. Input may carry a sign, a thousands comma, a space or no space before the
  // unit, a spelled-out unit or capitals (`10KM`); output uses the short symbol.
  const struct {
    std::string_view action;
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"to-imperial", "10 meters", "32.81 ft"}, {"to-imperial", "5 mm", "0.2 in"},
      {"to-metric", "3 ft", "0.91 m"},          {"to-metric", "1 inch", "2.54 cm"},
      {"to-imperial", "20 kg", "44.09 lb"},     {"to-imperial", "100 grams", "3.53 oz"},
      {"to-metric", "60 mph", "96.56 km/h"},    {"to-imperial", "100 km/h", "62.14 mph"},
      {"to-metric", "3 mi", "4.83 km"},         {"to-imperial", "0°C", "32°F"},
      {"to-metric", "100°F", "37.8°C"},         {"to-metric", "32°F", "0°C"},
      {"to-metric", "2 yd", "1.83 m"},          {"to-metric", "16 oz", "453.59 g"},
      {"to-imperial", "1 cm", "0.39 in"},       {"to-imperial", "1 km", "0.62 mi"},
      {"to-metric", "-40 °F", "-40°C"},         {"to-metric", "1,000 ft", "304.8 m"},
      {"to-metric", "77 fahrenheit", "25°C"},   {"to-imperial", "10KM", "6.21 mi"},
  };
  for (const auto& c : cases) {
    const TransformOutput out = apply(p, c.action, c.in);
    EXPECT_EQ(out.text, c.out) << c.action << " " << c.in;
    // Only the count is checked in this loop; the wording of the note is pinned in the next test.
    EXPECT_EQ(out.messages.size(), 1u);
  }
}

TEST(ConvertUnits, OfferAndNotes) {
  const ConvertUnitsAction p;
  // Holds one metric and one imperial value, so both directions apply. Converting to metric turns
  // 3 mi into 4.83 km and keeps `5 km`; the other way turns 5 km into 3.11 mi and keeps `3 mi`.
  const std::string mixed = "5 km and 3 mi";
  EXPECT_EQ(drafts(p, mixed), (std::vector<ProviderActionDraft>{{"to-metric", "Convert to metric", 42, false},
                                                                {"to-imperial", "Convert to imperial", 42, false}}));
  EXPECT_EQ(offered(p, "it is 20°C"), std::vector<std::string>{"to-imperial"});
  EXPECT_EQ(offered(p, "it is 70°F"), std::vector<std::string>{"to-metric"});
  EXPECT_TRUE(offered(p, "no measurements here").empty());
  // The bare symbols m, g and in are no measurements.
  EXPECT_TRUE(offered(p, "5 m, 5 g and 5 in").empty());

  EXPECT_EQ(apply(p, "to-metric", mixed),
            (TransformOutput{"5 km and 4.83 km", {"convert-units: converted 1 measurement to metric"}}));
  EXPECT_EQ(apply(p, "to-imperial", mixed),
            (TransformOutput{"3.11 mi and 3 mi", {"convert-units: converted 1 measurement to imperial"}}));
  // The note counts converted measurements, not distinct units, and takes the plural from two on.
  EXPECT_EQ(apply(p, "to-imperial", "1 meter and 2 metres").messages,
            std::vector<std::string>{"convert-units: converted 2 measurements to imperial"});
  // With nothing to convert, or with an unknown action id, the text is returned without any note.
  EXPECT_EQ(apply(p, "to-metric", "only 5 km"), (TransformOutput{"only 5 km", {}}));
  EXPECT_EQ(apply(p, "to-kelvin", "3 mi"), (TransformOutput{"3 mi", {}}));
}

}  // namespace
}  // namespace tervo::engine::actions
