// Format detector "json": a text that parses as JSON is valid JSON with full
// confidence; one that is almost JSON (a trailing comma, a missing closing
// bracket) or carries quoted keys is scored as invalid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class JsonDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "json"; }
  std::int32_t priority() const override { return 10; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

}  // namespace tervo::engine::detectors
