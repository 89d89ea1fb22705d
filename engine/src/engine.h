// The content engine object: five ordered registries of plug-ins and rules,
// the detection pipeline, and action ranking and application.
//
// The engine is filled once (create.h) and then shared read-only: every
// operation below is const, keeps its working data local and may run on any
// number of threads at once without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"
#include "engine/src/core/types.h"

namespace tervo::engine {

// The version stamped on every row the engine classifies.
inline constexpr std::string_view kEngineVersion = "2.6.0";

// One offered action while the engine ranks them: the draft and the provider
// that made it (owned by the engine).
struct ProviderHit {
  ProviderActionDraft draft;
  const ActionProvider* provider = nullptr;
};

class TervoEngine {
 public:
  TervoEngine();  // five empty registries
  ~TervoEngine();
  TervoEngine(TervoEngine&&) noexcept;
  TervoEngine& operator=(TervoEngine&&) noexcept;
  TervoEngine(const TervoEngine&) = delete;
  TervoEngine& operator=(const TervoEngine&) = delete;

  // Registration, during assembly only. Detectors, extractors, providers,
  // language detectors and context rules share one id namespace: a component
  // whose id is taken is dropped and the call answers false.
  bool register_format_detector(std::unique_ptr<FormatDetector> detector);
  bool register_entity_extractor(std::unique_ptr<EntityExtractor> extractor);
  bool register_action_provider(std::unique_ptr<ActionProvider> provider);
  bool register_language_detector(std::unique_ptr<LanguageDetector> detector);
  bool register_context_rule(ContextRule rule);

  // Absent when no registry holds `id`; otherwise a copy of it.
  std::optional<std::string> ensure_unique_id(std::string_view id) const;

  // The registries, in registration order.
  std::span<const std::unique_ptr<FormatDetector>> format_detectors() const { return format_detectors_; }
  std::span<const std::unique_ptr<EntityExtractor>> entity_extractors() const { return entity_extractors_; }
  std::span<const std::unique_ptr<ActionProvider>> action_providers() const { return action_providers_; }
  std::span<const std::unique_ptr<LanguageDetector>> language_detectors() const { return language_detectors_; }
  std::span<const ContextRule> context_rules() const { return context_rules_; }

  // Classifies a text with its source (and optional target) window. Never fails.
  Detection detect(const RawInput& input) const;

  // The actions the providers offer for a text and its detection, best first.
  std::vector<Action> suggest(std::string_view text, const Detection& detection) const;

  // Runs one action on the input's text. `detection`, when given, must be the
  // UTF-8 form of the detection of that very text; without it the input is
  // classified first.
  std::expected<ApplyOutput, ApplyError> apply_action(const RawInput& input, std::string_view action_id,
                                                      const Detection* detection = nullptr) const;

  // One catalogue entry per provider, in registration order.
  std::vector<ActionManifestEntry> list_actions() const;

  // The providers' drafts for an input: filtered by the target's capabilities,
  // merged by action id and ranked by priority (stable).
  std::vector<ProviderHit> collect_action_hits(const ActionInput& input) const;
  // The same restricted to the providers that offer `action_id` (the hits
  // that can stand for it): what applying that one action needs.
  std::vector<ProviderHit> collect_action_hits(const ActionInput& input, std::string_view action_id) const;

 private:
  std::vector<ProviderHit> collect_hits_of(const ActionInput& input, std::optional<std::string_view> only) const;

  std::vector<std::unique_ptr<FormatDetector>> format_detectors_;
  std::vector<std::unique_ptr<EntityExtractor>> entity_extractors_;
  std::vector<std::unique_ptr<ActionProvider>> action_providers_;
  std::vector<std::unique_ptr<LanguageDetector>> language_detectors_;
  std::vector<ContextRule> context_rules_;
};

}  // namespace tervo::engine
