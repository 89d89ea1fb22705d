// Format detector "timestamp": a whole one-line text that is one ISO 8601
// date or date-time, or a Unix epoch in seconds or milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class TimestampDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "timestamp"; }
  std::int32_t priority() const override { return 10; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

namespace timestamp_detector {

// The verdict on a whole text (trimmed here; a line feed refuses it):
// confidence 1.0 for a date-time with a zone, 0.9 without one, 0.8 for a date
// alone (all `valid` true), 0.85 for ten or thirteen digits starting with 1
// (`valid` absent). Every signal it returns has format "timestamp" and a
// confidence of at least 0.8.
std::optional<FormatSignal> recognize(std::string_view text);

}  // namespace timestamp_detector

}  // namespace tervo::engine::detectors
