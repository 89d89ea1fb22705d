// Format detector "yaml": scores a text as YAML from its line structure
// (document markers, key lines, list items, block scalars, anchors) and
// refuses texts that are JSON, read as Markdown, or are blocks of mail or
// HTTP headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class YamlDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "yaml"; }
  std::int32_t priority() const override { return 15; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

namespace yaml_detector {

// The key of a `key: value` line (a slice of the line); nothing when the line
// is no key line or the colon starts "://" (a web address).
std::optional<std::string_view> kv_key(std::string_view line);
// Whether the line is a list item ("-" and a blank after optional indent).
bool is_list_item(std::string_view line);

}  // namespace yaml_detector

}  // namespace tervo::engine::detectors
