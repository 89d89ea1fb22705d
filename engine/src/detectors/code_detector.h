// Format detector "code": decides whether a text is program source, a shell
// script or SQL. A line scanner first refuses prose (paragraphs of sentences)
// and valid JSON; a weighted score then adds up keyword and structural
// evidence. The language is named later by the language detectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::detectors {

class CodeDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "code"; }
  std::int32_t priority() const override { return 100; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

namespace code_detector {

// Number of non-overlapping matches of the pattern in the text; 0 when the
// pattern did not compile.
std::size_t count(const LazyRegex& pattern, std::string_view text);

}  // namespace code_detector

}  // namespace tervo::engine::detectors
