#include "engine/src/text/units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/text/text_memo.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::units {

namespace ts = text_scan;

namespace {

constexpr std::string_view kFahrenheit[] = {"fahrenheit", "°f", "℉"};
constexpr std::string_view kCelsius[] = {"centigrade", "celsius", "°c", "℃"};
constexpr std::string_view kMile[] = {"miles", "mile", "mi"};
constexpr std::string_view kYard[] = {"yards", "yard", "yd"};
constexpr std::string_view kFoot[] = {"feet", "foot", "ft"};
constexpr std::string_view kInch[] = {"inches", "inch"};
constexpr std::string_view kKilometre[] = {"kilometers", "kilometres", "kilometer", "kilometre", "km"};
constexpr std::string_view kMetre[] = {"meters", "metres", "meter", "metre"};
constexpr std::string_view kCentimetre[] = {"centimeters", "centimetres", "centimeter", "centimetre", "cm"};
constexpr std::string_view kMillimetre[] = {"millimeters", "millimetres", "millimeter", "millimetre", "mm"};
constexpr std::string_view kPound[] = {"pounds", "pound", "lbs", "lb"};
constexpr std::string_view kOunce[] = {"ounces", "ounce", "oz"};
constexpr std::string_view kKilogram[] = {"kilograms", "kilogrammes", "kilogram", "kilogramme", "kg"};
constexpr std::string_view kGram[] = {"grams", "grammes", "gram", "gramme"};
constexpr std::string_view kMph[] = {"mph"};
constexpr std::string_view kKmh[] = {"km/h", "kph", "kmh"};

std::string measurement_pattern() {
  std::vector<std::string_view> aliases;
  for (const UnitDef& unit : UNITS) {
    aliases.insert(aliases.end(), unit.aliases.begin(), unit.aliases.end());
  }
  return "(?i)(-?[0-9]+(?:,[0-9]{3})*(?:\\.[0-9]+)?) ?(" + ts::longest_first_alternation(std::move(aliases)) + ")";
}

bool is_number_char(char32_t c) { return (c >= U'0' && c <= U'9') || c == U',' || c == U'.' || c == U'-'; }

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` equals `lower`, a lower-case name, when ASCII letters are lowered.
bool ascii_equal_ignoring_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, {},
                            [](char c) { return ts::is_ascii_alpha(c) ? static_cast<char>(c | 0x20) : c; });
}

// The aliases by their first byte, in table order.
const std::array<std::vector<std::string_view>, 256>& aliases_by_lead() {
  static const std::array<std::vector<std::string_view>, 256> by_lead = [] {
    std::array<std::vector<std::string_view>, 256> out{};
    for (const UnitDef& unit : UNITS) {
      for (const std::string_view alias : unit.aliases) out[static_cast<unsigned char>(alias.front())].push_back(alias);
    }
    return out;
  }();
  return by_lead;
}

// The length of the longest alias, in bytes.
std::size_t longest_alias() {
  static const std::size_t longest = [] {
    std::size_t n = 0;
    for (const UnitDef& unit : UNITS) {
      for (const std::string_view alias : unit.aliases) n = std::max(n, alias.size());
    }
    return n;
  }();
  return longest;
}

// Whether a unit name may start at `at`: a loose test that any text the
// pattern's case-insensitive unit alternation matches passes.
bool unit_may_start(std::string_view text, std::size_t at) {
  // Every unit name starts with a letter or a sign beyond ASCII.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80 && !ts::is_ascii_alpha(static_cast<char>(lead))) return false;
  const std::string_view rest = text.substr(at, 32);
  // Compared byte by byte while the text is ASCII (which lowers to ASCII
  // only), with the names that start with the lowered letter; a name that
  // meets a byte beyond ASCII first leaves the answer to the full comparison
  // below, and so does a lead byte beyond ASCII.
  bool undecided = lead >= 0x80;
  if (!undecided) {
    for (const std::string_view alias : aliases_by_lead()[lead | 0x20]) {
      std::size_t i = 1;
      for (; i < alias.size() && i < rest.size(); ++i) {
        const char c = rest[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
          undecided = true;
          break;
        }
        if ((ts::is_ascii_alpha(c) ? static_cast<char>(c | 0x20) : c) != alias[i]) break;
      }
      if (i == alias.size()) return true;
    }
  }
  if (!undecided) return false;
  if (lead >= 0x80) {
    // A sign beyond ASCII (a currency symbol, say) that lowers to no first
    // character of a name settles it before the whole head is lowered.
    std::size_t len = 0;
    ts::decode_at(rest, 0, &len);
    std::string first = ts::to_lower(rest.substr(0, len));
    if (first == "ſ") first = "s";
    const bool may = std::ranges::any_of(UNITS, [&](const UnitDef& unit) {
      return std::ranges::any_of(unit.aliases, [&](std::string_view alias) { return alias.starts_with(first); });
    });
    if (!may) return false;
  }
  // Every character lowers to one byte at least, so the first characters, as
  // many as the longest name has bytes, decide. The long s matches "s"
  // case-insensitively.
  constexpr std::string_view kLongS = "ſ";
  std::size_t head_end = 0;
  for (std::size_t k = 0; k < longest_alias() && head_end < rest.size(); ++k) {
    std::size_t len = 0;
    ts::decode_at(rest, head_end, &len);
    head_end += len;
  }
  const std::string lowered = ts::to_lower(rest.substr(0, head_end));
  std::string head;
  head.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    if (std::string_view(lowered).substr(i).starts_with(kLongS)) {
      head.push_back('s');
      i += kLongS.size();
    } else {
      head.push_back(lowered[i++]);
    }
  }
  for (const UnitDef& unit : UNITS) {
    for (const std::string_view alias : unit.aliases) {
      if (std::string_view(head).starts_with(alias)) return true;
    }
  }
  return false;
}

const UnitDef* unit_of(std::string_view written) {
  if (is_ascii(written)) {
    for (const UnitDef& unit : UNITS) {
      for (const std::string_view alias : unit.aliases) {
        if (ascii_equal_ignoring_case(written, alias)) return &unit;
      }
    }
    return nullptr;
  }
  const std::string lower = ts::to_lower(written);
  for (const UnitDef& unit : UNITS) {
    for (const std::string_view alias : unit.aliases) {
      if (alias == lower) return &unit;
    }
  }
  return nullptr;
}

std::optional<double> read_number(std::string_view written) {
  std::string digits;
  digits.reserve(written.size());
  for (const char c : written) {
    if (c != ',') digits.push_back(c);
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return digits.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

const std::array<UnitDef, 16> UNITS = {{
    {"°F", kFahrenheit, "°C", 0, UnitKind::Temperature, false},
    {"°C", kCelsius, "°F", 0, UnitKind::Temperature, true},
    {"mi", kMile, "km", 1609.344, UnitKind::Length, false},
    {"yd", kYard, "m", 0.9144, UnitKind::Length, false},
    {"ft", kFoot, "m", 0.3048, UnitKind::Length, false},
    {"in", kInch, "cm", 0.0254, UnitKind::Length, false},
    {"km", kKilometre, "mi", 1000, UnitKind::Length, true},
    {"m", kMetre, "ft", 1, UnitKind::Length, true},
    {"cm", kCentimetre, "in", 0.01, UnitKind::Length, true},
    {"mm", kMillimetre, "in", 0.001, UnitKind::Length, true},
    {"lb", kPound, "kg", 453.59237, UnitKind::Mass, false},
    {"oz", kOunce, "g", 28.349523125, UnitKind::Mass, false},
    {"kg", kKilogram, "lb", 1000, UnitKind::Mass, true},
    {"g", kGram, "oz", 1, UnitKind::Mass, true},
    {"mph", kMph, "km/h", 0.44704, UnitKind::Speed, false},
    {"km/h", kKmh, "mph", 0.2777777777777778, UnitKind::Speed, true},
}};

const LazyRegex MEASUREMENT_RE{std::function<std::string()>(measurement_pattern)};

std::string_view unit_kind_name(UnitKind kind) {
  switch (kind) {
    case UnitKind::Temperature:
      return "temperature";
    case UnitKind::Length:
      return "length";
    case UnitKind::Mass:
      return "mass";
    case UnitKind::Speed:
      return "speed";
  }
  return "";
}

namespace {

std::vector<UnitMatch> scan_all(std::string_view text) {
  std::vector<UnitMatch> out;
  if (!MEASUREMENT_RE.ok()) return out;

  // The pattern has no assertions, so it can search a stretch cut out of the
  // text: long runs of digits and marks that no unit follows are left out,
  // and so are runs without a minus sign right after a letter (a measurement
  // may not start there, nor inside the run, after a digit, "," or ".").
  ts::NumberRuns runs(text, is_number_char, [&](std::size_t start, std::size_t end) {
    if (start > 0 && ts::is_ascii_alpha(text[start - 1]) &&
        text.substr(start, end - start).find('-') == std::string_view::npos) {
      return false;
    }
    const std::size_t at = end < text.size() && text[end] == ' ' ? end + 1 : end;
    return at < text.size() && unit_may_start(text, at);
  });

  out.reserve(runs.usable_runs());
  runs.scan(MEASUREMENT_RE, [&](const Captures& caps, std::size_t base) {
    const Span m{caps.whole().start + base, caps.whole().end + base};
    const bool bad_left =
        m.start > 0 && (ts::is_ascii_alnum(text[m.start - 1]) || text[m.start - 1] == ',' || text[m.start - 1] == '.');
    const bool bad_right = m.end < text.size() && ts::is_ascii_alnum(text[m.end]);
    const auto value = read_number(caps.text(1));
    const UnitDef* unit = unit_of(caps.text(2));
    if (bad_left || bad_right || !value || unit == nullptr) {
      // A match starting later inside this number would follow a digit, a
      // comma or a point, or end at the same unit: all rejected as well.
      // Only the position after a leading minus can still give a match.
      if (text[m.start] == '-') return m.start + 1;
      return std::max(m.start + 1, caps.group(1)->end + base);
    }
    out.push_back({unit, m.start, m.end, *value});
    return std::max(m.end, m.start + 1);
  });
  if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
  return out;
}

}  // namespace

std::shared_ptr<const std::vector<UnitMatch>> find_all_shared(std::string_view text) {
  static ts::LastTextMemo<std::vector<UnitMatch>> memo;
  return memo.get(text, scan_all);
}

std::vector<UnitMatch> find_all(std::string_view text) {
  return text.size() < ts::kMemoMinBytes ? scan_all(text) : *find_all_shared(text);
}

}  // namespace tervo::engine::units
