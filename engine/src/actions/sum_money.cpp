/*
 * Adds up the amounts of money found in a text, separately for each currency and without
 * converting between them. The amounts found are grouped by currency code into running totals,
 * which also gather the notation to print them in; each total is then rendered and put on a line
 * of its own. The suggestion relies on entities already detected, while the transform searches the
 * text itself, so it checks again that there are two amounts.
 */
#include "engine/src/actions/sum_money.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::sum_money {

namespace {

// Without a multiplier the decimals as written decide. With one the value decides: 1.5 times 1000
// is 1500 and needs no decimals. The tolerance absorbs floating-point error.
bool has_fraction(const money::Found& f) {
  if (f.multiplier == 1.0) return f.decimals >= 1;
  return std::fabs(f.value() - std::round(f.value())) > 0.000001;
}

// The last character of a non-empty text.
char32_t last_char(std::string_view s) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for the three bytes of
  // "€" begin goes from 2 to 0.
  std::size_t begin = s.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  return next_char(s, begin);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::vector<Total> totals(const std::vector<money::Found>& amounts) {
  std::vector<Total> out;
  for (const money::Found& f : amounts) {
    // A linear search that keeps the totals in the order in which their currencies first appear.
    auto it = std::ranges::find_if(out, [&](const Total& t) { return t.code == f.currency(); });
    if (it == out.end()) {
      // The first amount of a currency supplies the prefix and suffix for its total.
      out.push_back(Total{std::string(f.prefix()), std::string(f.suffix()), std::string(f.currency()), f.value(), 1,
                          f.group, has_fraction(f), f.style});
      continue;
    }
    it->sum += f.value();
    ++it->count;
    // One fractional amount is enough to give the total decimals. Style and group separator come
    // from the first amount that settles them, so an ambiguous first amount doesn't fix the
    // notation.
    it->has_fraction = it->has_fraction || has_fraction(f);
    if (it->style == money::DecimalStyle::Undetermined) it->style = f.style;
    if (!it->group) it->group = f.group;
  }
  return out;
}

std::string render(const Total& total) {
  // These currencies are shown in whole units even if an amount had a fraction.
  const bool whole_units = total.code == "jpy" || total.code == "krw" || total.code == "vnd";
  const std::uint8_t decimals = total.has_fraction && !whole_units ? 2 : 0;
  const bool comma_decimal = total.style == money::DecimalStyle::CommaDecimal;
  // With no separator seen in the amounts, the group mark is the counterpart of the decimal mark:
  // "." beside a decimal comma, "," otherwise.
  const char32_t group = total.group.value_or(comma_decimal ? U'.' : U',');
  const char32_t decimal = comma_decimal ? U',' : U'.';
  // Formatted without its sign, whose place depends on the prefix.
  const std::string number = money::format_grouped(std::fabs(total.sum), group, decimal, decimals);
  const std::string_view sign = total.sum < 0 ? "-" : "";
  if (!total.prefix.empty()) {
    const char32_t last = last_char(total.prefix);
    const bool ascii_letter = (last >= U'a' && last <= U'z') || (last >= U'A' && last <= U'Z');
    // After a prefix ending in a letter or a space the sign goes next to the number, as in "USD
    // -5"; after a symbol it goes in front, as in "-$5".
    if (ascii_letter || last == U' ') return fmt::format("{}{}{}{}", total.prefix, sign, number, total.suffix);
  }
  return fmt::format("{}{}{}{}", sign, total.prefix, number, total.suffix);
}

std::vector<ActionExample> SumMoneyAction::examples() const {
  return {
      example(kInfo, "$12.50\n$7.25\n$30.00", "Total: $49.75 (3 amounts)"),
      example(kInfo, "Revenue $1,200 and costs €300", "USD: $1,200 (1 amount)\nEUR: €300 (1 amount)"),
  };
}
OutputDestroys SumMoneyAction::output_destroys() const { return OutputDestroys::all(); }

std::vector<ProviderActionDraft> SumMoneyAction::suggest(const ActionInput& input) const {
  if (has_code_signal(input.formats) || entities_of(input.entities, {EntityType::Money}).size() < 2) return {};
  return one_draft(kInfo.id, kInfo.label, 46, false);
}

std::expected<TransformOutput, std::string> SumMoneyAction::transform(std::string_view,
                                                                      const ActionInput& input) const {
  const auto amounts = money::find_all(input.text);
  // The text comes back as it was, with a note giving the reason.
  if (amounts.size() < 2) return with_note(std::string(input.text), "sum-money: fewer than two amounts");
  const auto sums = totals(amounts);
  std::string text;
  if (sums.size() == 1) {
    text = fmt::format("Total: {} ({} {})", render(sums[0]), sums[0].count, plural(sums[0].count, "amount", "amounts"));
  } else {
    for (std::size_t k = 0; k < sums.size(); ++k) {
      if (k > 0) text += '\n';
      text += fmt::format("{}: {} ({} {})", ascii_upper(sums[k].code), render(sums[k]), sums[k].count,
                          plural(sums[k].count, "amount", "amounts"));
    }
  }
  // The note counts the amounts of all currencies together and mentions currencies only when there
  // are several.
  const std::string currencies = sums.size() > 1 ? fmt::format(" in {} currencies", sums.size()) : std::string();
  return with_note(std::move(text), fmt::format("Summed {} amounts{}", amounts.size(), currencies));
}

}  // namespace tervo::engine::actions::sum_money
