// Format detector "url": a whole one-line text that is one web or FTP
// address, or a bare domain name with an optional path, query and fragment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class UrlDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "url"; }
  std::int32_t priority() const override { return 5; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

namespace url_detector {

// The verdict on a whole text (trimmed here): a full address gives confidence
// 1.0 and `valid` true; a bare domain gives `valid` false and 0.7, or 0.8 when
// `prefers_links` (the source context prefers links). A file name whose last
// label is a well-known file extension is no domain.
std::optional<FormatSignal> recognize(std::string_view text, bool prefers_links);

}  // namespace url_detector

}  // namespace tervo::engine::detectors
