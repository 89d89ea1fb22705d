// The engine's four plug-in interfaces.
//
// Every format detector, entity extractor, language detector and text action
// is an object behind one of these classes, owned by the engine and called only
// through these operations. Implementations hold no data, keep nothing between
// calls and may be called from any number of threads at once: the engine is
// shared read-only without locks. An operation with a body here is the default
// an implementation may override.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/types.h"

namespace tervo::engine {

class FormatDetector {
 public:
  virtual ~FormatDetector() = default;

  // Also the `format` of the signals it makes (the markup detector names its
  // signals "html" or "xml" instead).
  virtual std::string_view id() const = 0;
  // Detectors run in ascending priority, registration order among equals.
  virtual std::int32_t priority() const = 0;
  // Format ids dropped from the result when this detector's signal survives.
  virtual std::vector<std::string> suppresses() const { return {}; }
  virtual std::optional<FormatSignal> detect(const DetectInput& input) const = 0;
};

class EntityExtractor {
 public:
  virtual ~EntityExtractor() = default;

  virtual std::string_view id() const = 0;
  // Every entity of its kind in the text, with UTF-8 byte spans into it.
  virtual std::vector<Entity> extract(std::string_view text) const = 0;
};

class LanguageDetector {
 public:
  virtual ~LanguageDetector() = default;

  virtual std::string_view id() const = 0;
  // True when it reads the file name out of the source window title; such
  // detectors are asked only for code and text editor sources.
  virtual bool uses_file_name() const = 0;
  // Asked for a code signal that has no language yet.
  virtual std::optional<LanguageGuess> detect(const DetectInput& input, const FormatSignal& signal) const = 0;
};

class ActionProvider {
 public:
  virtual ~ActionProvider() = default;

  virtual std::string_view id() const = 0;
  virtual std::string_view catalog_label() const = 0;
  virtual std::string_view description() const = 0;
  virtual std::vector<ActionExample> examples() const = 0;
  virtual ActionCategory category() const { return ActionCategory::Format; }
  // Every action id it can offer.
  virtual std::vector<std::string> action_ids() const { return {std::string(id())}; }
  virtual bool safety_critical() const { return false; }
  virtual OutputDestroys output_destroys() const { return OutputDestroys::none(); }
  // Whether the output is still the same document, rewritten.
  virtual bool keeps_document() const = 0;
  // With a target window, the provider is asked only when the target's
  // capabilities hold at least one of these. Empty: no requirement.
  virtual std::vector<ContentKind> requires_target_capability() const { return {}; }
  // The actions offered for this input, possibly none.
  virtual std::vector<ProviderActionDraft> suggest(const ActionInput& input) const = 0;
  // Performs one of its action ids on `input.text`; a failure is a message.
  virtual std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                                const ActionInput& input) const = 0;
  // Whether the transform's output is a fenced code block, and its language.
  virtual CodeBlockInfo output_code_block(const ActionInput& input) const {
    (void)input;
    return std::nullopt;
  }
};

}  // namespace tervo::engine
