#include "engine/src/text/units.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/extractors/extractors.h"
#include "engine/tests/extractors/entity_helpers.h"

namespace tervo::engine::units {
namespace {

TEST(UnitsPattern, ListsAliasesLongestFirst) {
  ASSERT_NE(MEASUREMENT_RE.get(), nullptr);
  EXPECT_EQ(MEASUREMENT_RE.get()->pattern(),
            "(?i)(-?[0-9]+(?:,[0-9]{3})*(?:\\.[0-9]+)?) "
            "?(centimeters|centimetres|millimeters|millimetres|kilogrammes|fahrenheit|centigrade|"
            "kilometers|kilometres|centimeter|centimetre|millimeter|millimetre|kilogramme|"
            "kilometer|kilometre|kilograms|kilogram|celsius|grammes|inches|meters|metres|pounds|"
            "ounces|gramme|miles|yards|meter|metre|pound|ounce|grams|mile|yard|feet|foot|inch|gram|"
            "km/h|°f|℉|°c|℃|lbs|mph|kph|kmh|mi|yd|ft|km|cm|mm|lb|oz|kg)");
}

// `symbol value @start-end` of every measurement found.
std::vector<std::string> found(std::string_view text) {
  std::vector<std::string> out;
  for (const UnitMatch& m : find_all(text)) {
    out.push_back(std::string(m.unit->symbol) + " " + std::to_string(m.value) + " @" + std::to_string(m.start) + "-" +
                  std::to_string(m.end));
  }
  return out;
}

std::string one(std::string_view symbol, double value, std::size_t start, std::size_t end) {
  return std::string(symbol) + " " + std::to_string(value) + " @" + std::to_string(start) + "-" + std::to_string(end);
}

TEST(UnitsFindAll, NumbersUnitsAndBoundaries) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"10km", {one("km", 10, 0, 4)}},
      {"10 km", {one("km", 10, 0, 5)}},
      {"10 KM", {one("km", 10, 0, 5)}},
      {"10 kilometres", {one("km", 10, 0, 13)}},
      {"10  km", {}},
      {"-40 °F", {one("°F", -40, 0, 7)}},
      {"25°C", {one("°C", 25, 0, 5)}},
      {"25 ℃", {one("°C", 25, 0, 6)}},
      {"77 fahrenheit", {one("°F", 77, 0, 13)}},
      {"1,000 ft", {one("ft", 1000, 0, 8)}},
      {"1,5 km", {}},
      {"1.5 km", {one("km", 1.5, 0, 6)}},
      {"5 min", {}},
      {"a5 km", {}},
      {"x-5 km", {one("km", 5, 2, 6)}},
      {"5 m", {}},
      {"5 g", {}},
      {"5 in", {}},
      {"5 inch", {one("in", 5, 0, 6)}},
      {"5 grams", {one("g", 5, 0, 7)}},
      {"5 meters", {one("m", 5, 0, 8)}},
      {"60 mph", {one("mph", 60, 0, 6)}},
      {"100 kmh", {one("km/h", 100, 0, 7)}},
      {"90 KM/H", {one("km/h", 90, 0, 7)}},
      {"12.5 lbs", {one("lb", 12.5, 0, 8)}},
      {"3 ft 4 in", {one("ft", 3, 0, 4)}},
      {"Run 10 km, then 2 miles.", {one("km", 10, 4, 9), one("mi", 2, 16, 23)}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(found(text), expected);
  }
}

TEST(UnitsFindAll, LongDigitRunsAroundMeasurements) {
  const std::string chain = test::repeat("123,", 40);
  // A run of digits and commas that no unit follows is passed over.
  EXPECT_EQ(found(chain + " 5 km"), (std::vector<std::string>{one("km", 5, 161, 165)}));
  // A run that a unit follows is searched as usual: "...,5 km" touches a comma.
  EXPECT_EQ(found(chain + "5 km"), (std::vector<std::string>{}));
  EXPECT_EQ(found("1" + chain.substr(3) + "456 ft").size(), 1u);
  EXPECT_EQ(found("1" + chain.substr(3) + "456 items, 7 ft"), (std::vector<std::string>{one("ft", 7, 169, 173)}));
}

TEST(UnitsTable, ReadableByConversions) {
  using K = UnitKind;
  struct Row {
    std::string_view symbol;
    K kind;
    bool metric;
    std::vector<std::string_view> aliases;
    std::string_view counterpart;
    double factor;
  };
  const std::vector<Row> rows = {
      {"°F", K::Temperature, false, {"fahrenheit", "°f", "℉"}, "°C", 0},
      {"°C", K::Temperature, true, {"centigrade", "celsius", "°c", "℃"}, "°F", 0},
      {"mi", K::Length, false, {"miles", "mile", "mi"}, "km", 1609.344},
      {"yd", K::Length, false, {"yards", "yard", "yd"}, "m", 0.9144},
      {"ft", K::Length, false, {"feet", "foot", "ft"}, "m", 0.3048},
      {"in", K::Length, false, {"inches", "inch"}, "cm", 0.0254},
      {"km", K::Length, true, {"kilometers", "kilometres", "kilometer", "kilometre", "km"}, "mi", 1000},
      {"m", K::Length, true, {"meters", "metres", "meter", "metre"}, "ft", 1},
      {"cm", K::Length, true, {"centimeters", "centimetres", "centimeter", "centimetre", "cm"}, "in", 0.01},
      {"mm", K::Length, true, {"millimeters", "millimetres", "millimeter", "millimetre", "mm"}, "in", 0.001},
      {"lb", K::Mass, false, {"pounds", "pound", "lbs", "lb"}, "kg", 453.59237},
      {"oz", K::Mass, false, {"ounces", "ounce", "oz"}, "g", 28.349523125},
      {"kg", K::Mass, true, {"kilograms", "kilogrammes", "kilogram", "kilogramme", "kg"}, "lb", 1000},
      {"g", K::Mass, true, {"grams", "grammes", "gram", "gramme"}, "oz", 1},
      {"mph", K::Speed, false, {"mph"}, "km/h", 0.44704},
      {"km/h", K::Speed, true, {"km/h", "kph", "kmh"}, "mph", 1 / 3.6},
  };
  ASSERT_EQ(UNITS.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].symbol);
    EXPECT_EQ(UNITS[k].symbol, rows[k].symbol);
    EXPECT_EQ(UNITS[k].kind, rows[k].kind);
    EXPECT_EQ(UNITS[k].metric, rows[k].metric);
    EXPECT_EQ(std::vector<std::string_view>(UNITS[k].aliases.begin(), UNITS[k].aliases.end()), rows[k].aliases);
    EXPECT_EQ(UNITS[k].counterpart, rows[k].counterpart);
    EXPECT_DOUBLE_EQ(UNITS[k].factor, rows[k].factor);
  }
  // The double nearest 1 / 3.6.
  EXPECT_EQ(UNITS[15].factor, 0.2777777777777778);
  EXPECT_EQ(unit_kind_name(UnitKind::Speed), "speed");
}

TEST(MeasurementExtractor, ReportsKindAndSystem) {
  const extractors::MeasurementExtractor extractor;
  EXPECT_EQ(extractor.id(), "measurement");
  EXPECT_EQ(test::describe(extractor.extract("100 kmh, 5 lb, -3°C and 60 mph")),
            (std::vector<std::string>{
                "100 kmh@0-7 subtype=speed format=metric",
                "5 lb@9-13 subtype=mass format=imperial",
                "-3°C@15-20 subtype=temperature format=metric",
                "60 mph@25-31 subtype=speed format=imperial",
            }));
}

TEST(MeasurementExtractor, EntitiesOfALongTextShareTheirUnitsAttributes) {
  const extractors::MeasurementExtractor extractor;
  const std::string text = test::repeat("12 km 3.5 kg 70 °F 4 mi ", 300);
  const auto entities = extractor.extract(text);
  ASSERT_EQ(entities.size(), 1200u);
  // Shared records compare as the records each entity had of its own.
  EXPECT_EQ(test::describe(std::vector<Entity>(entities.begin(), entities.begin() + 4)),
            (std::vector<std::string>{
                "12 km@0-5 subtype=length format=metric",
                "3.5 kg@6-12 subtype=mass format=metric",
                "70 °F@13-19 subtype=temperature format=imperial",
                "4 mi@20-24 subtype=length format=imperial",
            }));
  EXPECT_EQ(entities[4], (Entity{EntityType::Measurement, "12 km", {25, 30}, entities[0].attributes}));
  // A list read again for the same text is the one kept from the last scan.
  EXPECT_EQ(find_all_shared(text).get(), find_all_shared(text).get());
  EXPECT_EQ(extractor.extract(text), entities);
}

}  // namespace
}  // namespace tervo::engine::units
