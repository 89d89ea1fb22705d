/*
 * Finds measurements in the text, picks those of the system being left and writes each one's
 * counterpart unit in its place. suggest looks only at which systems occur, while transform does
 * the arithmetic and rewrites the text from the right. Both use the same finder, so they see the
 * same measurements.
 */
#include "engine/src/actions/convert_units.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"
#include "engine/src/text/units.h"

namespace tervo::engine::actions::convert_units {

using namespace text_local;
using units::UnitDef;
using units::UnitKind;

namespace {

constexpr std::int32_t PRIORITY = 42;

// The result points into the units::UNITS table. It is null for an unknown symbol, and the caller
// must check for that.
const UnitDef* unit_by_symbol(std::string_view symbol) {
  for (const UnitDef& u : units::UNITS) {
    if (u.symbol == symbol) return &u;
  }
  return nullptr;
}

}  // namespace

std::vector<ActionExample> ConvertUnitsAction::examples() const {
  return {
      ActionExample("to-metric", "Convert to metric", "Preheat to 400°F and add 1 lb butter.",
                    "Preheat to 204.4°C and add 0.45 kg butter."),
      ActionExample("to-imperial", "Convert to imperial", "A 100 km trip at 22°C.", "A 62.14 mi trip at 71.6°F."),
  };
}

std::vector<std::string> ConvertUnitsAction::action_ids() const { return {"to-metric", "to-imperial"}; }

std::vector<ProviderActionDraft> ConvertUnitsAction::suggest(const ActionInput& input) const {
  bool imperial = false;
  bool metric = false;
  const auto found = units::find_all_shared(input.text);
  // Each measurement sets the flag of its own system, and each flag offers the opposite one. A
  // text mixing both systems gets both actions.
  for (const units::FoundMeasurement& m : *found) {
    (m.unit->metric ? metric : imperial) = true;
  }
  std::vector<ProviderActionDraft> drafts;
  if (imperial) drafts.push_back({"to-metric", "Convert to metric", PRIORITY, false});
  if (metric) drafts.push_back({"to-imperial", "Convert to imperial", PRIORITY, false});
  return drafts;
}

std::expected<TransformOutput, std::string> ConvertUnitsAction::transform(std::string_view action_id,
                                                                          const ActionInput& input) const {
  // This is the system of the measurements to replace, so it is the opposite of the one named by
  // the action.
  bool from_metric = false;
  std::string_view system;
  if (action_id == "to-metric") {
    system = "metric";
  } else if (action_id == "to-imperial") {
    from_metric = true;
    system = "imperial";
  } else {
    return unchanged(input.text);
  }

  std::vector<units::FoundMeasurement> found;
  const auto all = units::find_all_shared(input.text);
  for (const units::FoundMeasurement& m : *all) {
    if (m.unit->metric == from_metric) found.push_back(m);
  }
  // Ascending order lets the loop below walk backwards from the last measurement. A replacement of
  // another length then leaves the offsets of those still to be done correct.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

  std::string text(input.text);
  std::size_t converted = 0;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const UnitDef& source = *it->unit;
    const UnitDef* target = unit_by_symbol(source.counterpart);
    // A measurement without a known counterpart stays as written and is not counted.
    if (target == nullptr) continue;
    double value = it->value;
    const bool temperature = source.kind == UnitKind::Temperature;
    // Temperature scales differ by an offset, which a factor alone cannot express. 400°F gives 368
    // * 5 / 9 = 204.4°C, and 22°C gives 39.6 + 32 = 71.6°F.
    if (temperature) {
      if (source.symbol == "°F") value = (value - 32.0) * 5.0 / 9.0;
      if (target->symbol == "°F") value = value * 9.0 / 5.0 + 32.0;
    } else {
      // The source factor leads to a base unit shared by both, and the target factor leads from
      // there: 100 km comes out as 62.14 mi.
      value = value * source.factor / target->factor;
    }
    // Two decimals, one for a temperature.
    const std::string number = fixed_trimmed(value, target->kind == UnitKind::Temperature ? 1 : 2);
    // A temperature is written without a space before its symbol, other units with one: "204.4°C"
    // but "0.45 kg".
    const std::string replacement =
        temperature ? fmt::format("{}{}", number, target->symbol) : fmt::format("{} {}", number, target->symbol);
    text.replace(it->start, it->end - it->start, replacement);
    ++converted;
  }
  // Covers both a text with no measurement of the source system and one where every match lacked a
  // counterpart.
  if (converted == 0) return unchanged(input.text);
  return with_note(std::move(text), fmt::format("convert-units: converted {} measurement{} to {}", converted,
                                                converted == 1 ? "" : "s", system));
}

}  // namespace tervo::engine::actions::convert_units
