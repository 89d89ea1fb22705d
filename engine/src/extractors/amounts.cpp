// Money amounts and measurements as entities.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/money.h"
#include "engine/src/text/units.h"

namespace tervo::engine::extractors {

namespace {

std::string_view format_name(money::DecimalStyle style) {
  return style == money::DecimalStyle::PointDecimal   ? "point-decimal"
         : style == money::DecimalStyle::CommaDecimal ? "comma-decimal"
                                                      : "";
}

// The attributes of one extraction, one shared record per currency and
// style: a text of a hundred thousand amounts holds a handful of records.
class MoneyAttributes {
 public:
  const AttributesBox& of(std::string_view currency, money::DecimalStyle style) {
    for (const auto& [key, box] : boxes_) {
      if (key.first == currency && key.second == style) return box;
    }
    boxes_.emplace_back(std::pair{currency, style}, attributes(currency, format_name(style)));
    return boxes_.back().second;
  }

 private:
  std::vector<std::pair<std::pair<std::string_view, money::DecimalStyle>, AttributesBox>> boxes_;
};

}  // namespace

// The entities straight from the scan: a text of a quarter of a million
// amounts would otherwise hold each twice, as an amount and as an entity,
// in memory touched for the first time.
std::vector<Entity> MoneyExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  MoneyAttributes boxes;
  money::for_each(
      text, [&](std::size_t expected) { out.reserve(expected); },
      [&](const money::Found& f) {
        out.push_back({EntityType::Money,
                       std::string(text.substr(f.start, f.end - f.start)),
                       {f.start, f.end},
                       boxes.of(f.currency(), f.style)});
      });
  return out;
}

std::vector<Entity> MeasurementExtractor::extract(std::string_view text) const {
  const auto found = units::find_all_shared(text);
  std::vector<Entity> out;
  out.reserve(found->size());
  // One shared record per unit.
  std::array<AttributesBox, units::UNITS.size()> boxes;
  for (const units::UnitMatch& m : *found) {
    AttributesBox& box = boxes[static_cast<std::size_t>(m.unit - units::UNITS.data())];
    if (!box) box = attributes(units::unit_kind_name(m.unit->kind), m.unit->metric ? "metric" : "imperial");
    out.push_back({EntityType::Measurement, std::string(text.substr(m.start, m.end - m.start)), {m.start, m.end}, box});
  }
  return out;
}

}  // namespace tervo::engine::extractors
