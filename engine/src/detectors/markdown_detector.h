// Format detector "markdown": adds up evidence of Markdown syntax (code
// fences, images, links, block quotes, bold text, lists, inline code,
// headings, rules, italics). When its signal survives, the pipeline drops the
// "json" and "code" signals of the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class MarkdownDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "markdown"; }
  std::int32_t priority() const override { return 22; }
  std::vector<std::string> suppresses() const override { return {"json", "code"}; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

}  // namespace tervo::engine::detectors
