// Language detector "extension-language": names the language from the file
// name in the source window's title (a special whole name such as
// "Dockerfile", else the last extension). The text is never read.
#pragma once

#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::language_detectors {

class ExtensionLanguageDetector final : public LanguageDetector {
 public:
  std::string_view id() const override { return "extension-language"; }
  bool uses_file_name() const override { return true; }
  std::optional<LanguageGuess> detect(const DetectInput& input, const FormatSignal& signal) const override;
};

namespace extension {

// The language of a lower-cased file name: a special whole name, else the
// part after the last "." looked up in the extension table.
std::optional<std::string_view> language_for_file_name(std::string_view lower_name);

}  // namespace extension

}  // namespace tervo::engine::language_detectors
