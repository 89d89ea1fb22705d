/*
 * Rewrites text one character at a time through a fixed table of plain replacements. substitute is
 * the single place that decides: suggest stops at the first character it maps, and transform
 * applies it to the whole text while counting per category. The counts then become the note, in
 * the order of CleanCategory.
 */
#include "engine/src/actions/clean_formatting.h"

#include <array>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::clean_formatting {

using namespace text_local;

namespace {

struct CategoryWords {
  std::string_view one;
  std::string_view many;
};

// Indexed by the value of CleanCategory, as is counts in transform. A new category needs an entry
// here at the same position and a larger size in both arrays.
constexpr std::array<CategoryWords, 6> WORDS{{
    {"quote", "quotes"},
    {"dash", "dashes"},
    {"ellipsis", "ellipses"},
    {"ligature", "ligatures"},
    {"non-standard space", "non-standard spaces"},
    {"hidden character", "hidden characters"},
}};

}  // namespace

std::optional<Substitution> substitute(char32_t c) {
  using C = CleanCategory;
  switch (c) {
    case 0x00AB:
    case 0x00BB:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return Substitution{"\"", C::Quotes};
    case 0x00B4:
    case 0x02BC:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
    case 0x2039:
    case 0x203A:
      return Substitution{"'", C::Quotes};
    // The en dash U+2013 and em dash U+2014 are not listed, so they stay as they are.
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2212:
      return Substitution{"-", C::Dashes};
    case 0x2026:
      return Substitution{"...", C::Ellipses};
    case 0xFB00:
      return Substitution{"ff", C::Ligatures};
    case 0xFB01:
      return Substitution{"fi", C::Ligatures};
    case 0xFB02:
      return Substitution{"fl", C::Ligatures};
    case 0xFB03:
      return Substitution{"ffi", C::Ligatures};
    case 0xFB04:
      return Substitution{"ffl", C::Ligatures};
    case 0xFB05:
    case 0xFB06:
      return Substitution{"st", C::Ligatures};
    case 0x00A0:
    case 0x202F:
    case 0x205F:
      return Substitution{" ", C::Spaces};
    case 0x00AD:
    case 0x200B:
    case 0x2060:
    case 0xFEFF:
      // An empty replacement is still a present result: the character is dropped, yet it counts
      // and triggers a suggestion.
      return Substitution{"", C::Hidden};
    default:
      // Covers the run of fixed-width spaces. U+200B just after it is removed above, while the
      // joiners U+200C and U+200D fall through and are kept.
      if (c >= 0x2000 && c <= 0x200A) return Substitution{" ", C::Spaces};
      return std::nullopt;
  }
}

std::vector<ActionExample> CleanFormattingAction::examples() const {
  return {example(kInfo, "She said \u201Cwe\u2019re done\u201D\u2026 The \uFB01nal \uFB01gure.",
                  "She said \"we're done\"... The final figure.")};
}

std::vector<ProviderActionDraft> CleanFormattingAction::suggest(const ActionInput& input) const {
  const std::string_view text = input.text;
  for (std::size_t i = 0; i < text.size();) {
    // next_char moves i past the character it reads, which is what advances this loop.
    if (substitute(next_char(text, i))) return one_draft("clean-formatting", "Clean up formatting", 51, true);
  }
  return {};
}

std::expected<TransformOutput, std::string> CleanFormattingAction::transform(std::string_view,
                                                                             const ActionInput& input) const {
  const std::string_view text = input.text;
  std::array<std::size_t, 6> counts{};
  std::string out;
  // Enough for the whole result, as no replacement is longer than the UTF-8 form it stands for:
  // the ellipsis takes three bytes, like "...".
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::optional<Substitution> sub = substitute(next_char(text, i));
    if (sub) {
      out += sub->replacement;
      ++counts[static_cast<std::size_t>(sub->category)];
    } else {
      // Copies the original bytes instead of encoding the character again, so untouched text stays
      // identical.
      out.append(text.substr(start, i - start));
    }
  }
  std::size_t total = 0;
  std::string phrases;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // Empty categories are left out. The catalogue example has three quotes, one ellipsis and two
    // ligatures, so its total is 6 and its note ends in "(3 quotes, 1 ellipsis, 2 ligatures)".
    if (counts[k] == 0) continue;
    total += counts[k];
    if (!phrases.empty()) phrases += ", ";
    phrases += fmt::format("{} {}", counts[k], plural(counts[k], WORDS[k].one, WORDS[k].many));
  }
  if (total == 0) return unchanged(text);
  return with_note(std::move(out),
                   fmt::format("Cleaned up {} {} ({})", total, plural(total, "character", "characters"), phrases));
}

}  // namespace tervo::engine::actions::clean_formatting
