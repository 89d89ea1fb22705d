// Format detector "markup": scores tags, declarations and document types and
// names the text "html" or "xml", whichever has more votes (a tie is XML).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class MarkupDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "markup"; }
  std::int32_t priority() const override { return 25; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

}  // namespace tervo::engine::detectors
