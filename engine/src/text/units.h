// Physical measurements in free text: a number followed by a unit of
// temperature, length, mass or speed, and the unit table that the unit
// conversion reads (system, size in the base unit, counterpart).
//
// Shared by the "measurement" entity extractor and the unit conversion text
// action. Pure functions; the only shared state is the lazily compiled
// `MEASUREMENT_RE`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"

namespace tervo::engine::units {

enum class UnitKind : std::uint8_t { Temperature = 0, Length = 1, Mass = 2, Speed = 3 };

// "temperature", "length", "mass", "speed".
std::string_view unit_kind_name(UnitKind kind);

struct UnitDef {
  std::string_view symbol;                    // canonical symbol
  std::span<const std::string_view> aliases;  // names in input, lower-case
  std::string_view counterpart;               // symbol of the unit it converts to
  double factor;  // size in the base unit (metre, gram, metre per second); 0 for temperatures
  UnitKind kind;
  bool metric;
};

// The 16 known units, in their fixed order.
extern const std::array<UnitDef, 16> UNITS;

// The measurement pattern, assembled from `UNITS` on first use.
extern const LazyRegex MEASUREMENT_RE;

// One measurement found in a text.
struct UnitMatch {
  const UnitDef* unit = nullptr;  // points into `UNITS`
  std::size_t start = 0;          // the whole match, sign and unit included
  std::size_t end = 0;
  double value = 0.0;  // as written, negative with "-"

  friend bool operator==(const UnitMatch&, const UnitMatch&) = default;
};
using FoundMeasurement = UnitMatch;

// Every measurement in `text`, in text order, never overlapping.
std::vector<UnitMatch> find_all(std::string_view text);
// The same list, shared: the last long text's list is kept for the process
// (one text, dropped by text_scan::release_idle_memos once unused), so
// the callers that read the measurements of one text in turn scan it once.
std::shared_ptr<const std::vector<UnitMatch>> find_all_shared(std::string_view text);

}  // namespace tervo::engine::units
