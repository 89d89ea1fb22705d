/*
 * Turns the file name found in a window title into a language guess. detect pulls the name out of
 * the title and lower-cases it, and language_for_file_name tries the whole-name table before the
 * extension table. An empty result at any of these steps ends with no guess.
 */
#include "engine/src/language_detectors/extension.h"

#include <array>
#include <string>
#include <utility>

#include "engine/src/context/window_title.h"
#include "engine/src/language_detectors/language_extensions.h"

namespace tervo::engine::language_detectors {

namespace extension {

namespace {

// Whole file names (lower case) that name their language without an extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSpecialFileNames = {{
    {"dockerfile", "dockerfile"},
    {"makefile", "makefile"},
    {"gemfile", "ruby"},
    {"rakefile", "ruby"},
    {"vagrantfile", "ruby"},
    {"podfile", "ruby"},
}};

constexpr double kConfidence = 0.75;

}  // namespace

std::optional<std::string_view> language_for_file_name(std::string_view lower_name) {
  for (const auto& [name, language] : kSpecialFileNames) {
    if (lower_name == name) return language;
  }
  const std::size_t dot = lower_name.rfind('.');
  // No dot, or nothing after the last one, leaves no extension to look up: "readme" and "notes."
  // give nothing, while "app.test.ts" goes on with "ts".
  if (dot == std::string_view::npos || dot + 1 == lower_name.size()) return std::nullopt;
  return language_for_extension(lower_name.substr(dot + 1));
}

}  // namespace extension

std::optional<LanguageGuess> ExtensionLanguageDetector::detect(const DetectInput& input,
                                                               const FormatSignal& /*signal*/) const {
  const auto& title = input.source.window_title;
  if (!title || title->empty()) return std::nullopt;
  // Lower case is required here, because both tables hold lower-case keys and are compared
  // exactly.
  const std::string name = context::text_detail::to_lower(context::extract_filename(*title));
  if (name.empty()) return std::nullopt;
  const auto language = extension::language_for_file_name(name);
  if (!language) return std::nullopt;
  return LanguageGuess{std::string(*language), extension::kConfidence};
}

}  // namespace tervo::engine::language_detectors
