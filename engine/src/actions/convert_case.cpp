/*
 * Splits text into lower-case words and joins them again in one of five styles. suggest applies
 * strict tests to the input, then offers those styles whose result would differ from it; transform
 * repeats only the split, the recasing and the check for a real change. The STYLES table supplies
 * ids and labels, and recase must know every id in it.
 */
#include "engine/src/actions/convert_case.h"

#include <array>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::convert_case {

using namespace text_local;

namespace {

struct Style {
  std::string_view action_id;
  std::string_view label;
};

// In offering order.
constexpr std::array<Style, 5> STYLES{{
    {"to-camel-case", "camelCase"},
    {"to-pascal-case", "PascalCase"},
    {"to-snake-case", "snake_case"},
    {"to-kebab-case", "kebab-case"},
    {"to-constant-case", "CONSTANT_CASE"},
}};

constexpr std::int32_t PRIORITY = 28;
// Counted in decoded characters, not bytes.
constexpr std::size_t MAX_CHARS = 64;

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

// Whether the trimmed text is a short one-line identifier or phrase.
bool looks_like_identifier(std::string_view t) {
  // The first character must be a letter or digit, so "_name" is refused while "name_" passes. At
  // least one letter is needed: "2024 10" is refused.
  if (t.empty()) return false;
  std::size_t count = 0;
  bool any_alphabetic = false;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = next_char(t, i);
    if (c == U'\n') return false;
    // The count includes the current character, so the 64th still passes and the 65th ends the
    // test.
    if (++count > MAX_CHARS) return false;
    const bool alnum = is_alphanumeric(c);
    if (count == 1 && !alnum) return false;
    if (!alnum && c != U' ' && c != U'-' && c != U'_') return false;
    any_alphabetic = any_alphabetic || is_alphabetic(c);
  }
  return any_alphabetic;
}

}  // namespace

std::vector<std::string> to_words(std::string_view text) {
  const std::vector<char32_t> chars = to_chars(text);
  std::vector<std::string> words;
  std::string current;
  // Empty words are not stored, so leading, trailing or repeated separators leave no gap in the
  // list: "a--b" gives two words.
  const auto end_word = [&] {
    if (!current.empty()) words.push_back(to_lower(current));
    current.clear();
  };
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    if (c == U' ' || c == U'-' || c == U'_') {
      end_word();
      continue;
    }
    // The previous character comes from the text, not from the current word, so after a separator
    // none of the cases applies and the word is already closed. In "XMLParser" the M follows a
    // capital but precedes one, so nothing is split; the P follows L and precedes "a", so "XML"
    // ends there.
    if (is_uppercase(c) && k > 0) {
      const char32_t prev = chars[k - 1];
      const bool next_lower = k + 1 < chars.size() && is_lowercase(chars[k + 1]);
      if (is_lowercase(prev) || is_numeric(prev) || (is_uppercase(prev) && next_lower)) end_word();
    }
    append_utf8(current, c);
  }
  end_word();
  return words;
}

// next_char moves i past the first character, which makes i its length in bytes and the point to
// cut at. The rest is copied as it is, so the word should already be lower case.
std::string title(std::string_view word) {
  if (word.empty()) return {};
  std::size_t i = 0;
  next_char(word, i);
  return to_upper(word.substr(0, i)) + std::string(word.substr(i));
}

// Relies on words in lower case, as to_words gives them: camel, snake and kebab case copy words
// without changing them. "user" and "id" give userId, UserId, user_id, user-id and USER_ID. An
// empty list gives an empty string for a known id, not an absent result.
std::optional<std::string> recase(const std::vector<std::string>& words, std::string_view action_id) {
  if (action_id == "to-camel-case" || action_id == "to-pascal-case") {
    const bool camel = action_id == "to-camel-case";
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (camel && i == 0) ? words[i] : title(words[i]);
    return out;
  }
  if (action_id == "to-snake-case") return join(words, "_");
  if (action_id == "to-kebab-case") return join(words, "-");
  if (action_id == "to-constant-case") {
    std::vector<std::string> upper;
    upper.reserve(words.size());
    for (const std::string& w : words) upper.push_back(to_upper(w));
    return join(upper, "_");
  }
  return std::nullopt;
}

std::vector<ActionExample> ConvertCaseAction::examples() const {
  return {
      ActionExample("to-camel-case", "camelCase", "user account id", "userAccountId"),
      ActionExample("to-snake-case", "snake_case", "userAccountId", "user_account_id"),
      ActionExample("to-constant-case", "CONSTANT_CASE", "user account id", "USER_ACCOUNT_ID"),
  };
}

std::vector<std::string> ConvertCaseAction::action_ids() const {
  std::vector<std::string> ids;
  for (const Style& s : STYLES) ids.emplace_back(s.action_id);
  return ids;
}

std::vector<ProviderActionDraft> ConvertCaseAction::suggest(const ActionInput& input) const {
  const std::string_view t = trim(input.text);
  if (!looks_like_identifier(t)) return {};
  // Any format signal of at least 0.5 holds the action back, whatever the format.
  for (const FormatSignal& s : input.formats) {
    if (s.confidence >= 0.5) return {};
  }
  for (const Entity& e : input.entities) {
    // Only an entity covering the whole trimmed text counts; one found inside a longer phrase does
    // not stop the offer.
    if (e.value == t) return {};
  }
  const std::vector<std::string> words = to_words(t);
  if (words.size() < 2) return {};
  std::vector<ProviderActionDraft> drafts;
  for (const Style& s : STYLES) {
    // The style the text already has is left out: "user_id" is offered the other four.
    if (recase(words, s.action_id) != t) {
      drafts.push_back({std::string(s.action_id), std::string(s.label), PRIORITY, false});
    }
  }
  return drafts;
}

std::expected<TransformOutput, std::string> ConvertCaseAction::transform(std::string_view action_id,
                                                                         const ActionInput& input) const {
  const std::string_view t = trim(input.text);
  const std::vector<std::string> words = to_words(t);
  std::optional<std::string> result = recase(words, action_id);
  // An unknown id, fewer than two words or an unchanged result all lead to the note below. A
  // conversion drops the white space around the text, while the fallback returns the input
  // untrimmed.
  if (result && words.size() >= 2 && *result != t) return TransformOutput{std::move(*result), {}};
  return with_note(std::string(input.text), "convert-case: no conversion applied");
}

}  // namespace tervo::engine::actions::convert_case
