// Language detector "heuristic-language": scores the text against one
// weighted pattern profile per language and names the best-scoring language.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::language_detectors {

class HeuristicLanguageDetector final : public LanguageDetector {
 public:
  std::string_view id() const override { return "heuristic-language"; }
  bool uses_file_name() const override { return false; }
  std::optional<LanguageGuess> detect(const DetectInput& input, const FormatSignal& signal) const override;
};

namespace heuristic {

// One weighted pattern of a profile.
struct ProfilePattern {
  std::string_view text;  // as written
  double weight = 0.0;
  // An equivalent form (matching exactly the same texts) that is searched
  // instead when the written one backtracks badly; empty when there is none.
  std::string_view search = {};
};

struct Profile {
  std::string_view language;
  std::span<const ProfilePattern> patterns;
};

// The twenty profiles in their fixed order.
std::span<const Profile> profiles();

// A profile's score: the sum of the weights of its patterns that match
// anywhere in the text, in pattern order. Indexes follow profiles().
double profile_score(std::size_t profile, std::string_view text);

// The best language and its (rounded) confidence, or nothing below 0.3.
std::optional<LanguageGuess> guess(std::string_view text);

}  // namespace heuristic

}  // namespace tervo::engine::language_detectors
