// Money amounts and measurements as entities.
#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/money.h"
#include "engine/src/text/units.h"

namespace tervo::engine::extractors {

std::vector<Entity> MoneyExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  for (const money::Found& f : money::find_all(text)) {
    const std::string_view format = f.style == money::DecimalStyle::PointDecimal   ? "point-decimal"
                                    : f.style == money::DecimalStyle::CommaDecimal ? "comma-decimal"
                                                                                   : "";
    out.push_back({EntityType::Money, std::string(text.substr(f.start, f.end - f.start)),
                   {f.start, f.end}, attributes(f.currency, format)});
  }
  return out;
}

std::vector<Entity> MeasurementExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  for (const units::UnitMatch& m : units::find_all(text)) {
    out.push_back({EntityType::Measurement, std::string(text.substr(m.start, m.end - m.start)),
                   {m.start, m.end},
                   attributes(units::unit_kind_name(m.unit->kind), m.unit->metric ? "metric" : "imperial")});
  }
  return out;
}

}  // namespace tervo::engine::extractors
