/*
 * Turns a text and its source and target apps into a Detection, then into suggested actions, and
 * applies a chosen one. Registration fills the component lists, which the const methods then read.
 * detect resolves the app contexts first, since detectors see them, then settles formats,
 * entities, languages and extensions in that order. suggest and apply_action both rely on
 * collect_hits_of to pick one provider for an action, so the choice follows the same rules when an
 * action is offered and when it runs. apply_action takes an earlier Detection or makes its own.
 */
#include "engine/src/engine.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/src/context/context_registry.h"
#include "engine/src/language_detectors/language_extensions.h"

namespace tervo::engine {

namespace {

// A language answer below this confidence names no language.
constexpr double kMinLanguageConfidence = 0.3;
// A code signal with a language at or above this confidence drops data and
// markup signals.
constexpr double kCodePreferenceConfidence = 0.5;

// One detector's surviving signal while the pipeline runs.
struct Hit {
  FormatSignal signal;
  // Format names this hit drops, provided its own format is still standing when its turn comes.
  std::vector<std::string> suppresses;
};

// Key whose integer order is the IEEE-754 total order of the doubles.
std::int64_t total_order_key(double d) {
  // Among negative doubles, a larger magnitude has larger bits. The shift yields ones in all bits
  // below the sign for negatives and zero otherwise, so the XOR reverses the order of negatives
  // alone: -2.0 then sorts below -1.0. A NaN gets a definite place too, which a plain comparison
  // of doubles would not give the sort.
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool reads_file_names(AppCategory category) {
  return category == AppCategory::CodeEditor || category == AppCategory::TextEditor;
}

std::optional<std::string> extension_for(const FormatSignal& signal) {
  switch (signal.category) {
    case FormatCategory::Code:
      if (signal.language) {
        if (auto ext = language_detectors::extension_for_language(*signal.language)) {
          return std::string(*ext);
        }
      }
      return std::nullopt;
    case FormatCategory::Text:
      return std::nullopt;
    case FormatCategory::Data:
    case FormatCategory::Markup:
      break;
  }
  // Other formats, "html" and "xml" among them, end up with no extension.
  if (signal.format == "csv") return "csv";
  if (signal.format == "markdown") return "md";
  if (signal.format == "json") return "json";
  if (signal.format == "yaml") return "yaml";
  return std::nullopt;
}

}  // namespace

TervoEngine::TervoEngine() = default;
TervoEngine::~TervoEngine() = default;
TervoEngine::TervoEngine(TervoEngine&&) noexcept = default;
TervoEngine& TervoEngine::operator=(TervoEngine&&) noexcept = default;

// ---------------------------------------------------------------------------
// Registration

std::optional<std::string> TervoEngine::ensure_unique_id(std::string_view id) const {
  // One id space covers components and context rules alike, so a detector cannot share an id with
  // a provider. A returned id means it is taken; nullopt means it is free.
  for (const auto& d : format_detectors_) {
    if (d->id() == id) return std::string(id);
  }
  for (const auto& e : entity_extractors_) {
    if (e->id() == id) return std::string(id);
  }
  for (const auto& p : action_providers_) {
    if (p->id() == id) return std::string(id);
  }
  for (const auto& l : language_detectors_) {
    if (l->id() == id) return std::string(id);
  }
  for (const auto& r : context_rules_) {
    if (r.id == id) return std::string(id);
  }
  return std::nullopt;
}

namespace {

template <typename Component>
bool add_component(const TervoEngine& engine, std::vector<std::unique_ptr<Component>>& registry,
                   std::unique_ptr<Component> component) {
  // The null test must come first, as id() is called through the pointer. On refusal the component
  // is destroyed, since the caller has already given up ownership.
  if (!component || engine.ensure_unique_id(component->id())) return false;
  registry.push_back(std::move(component));
  return true;
}

}  // namespace

bool TervoEngine::register_format_detector(std::unique_ptr<FormatDetector> detector) {
  return add_component(*this, format_detectors_, std::move(detector));
}

bool TervoEngine::register_entity_extractor(std::unique_ptr<EntityExtractor> extractor) {
  return add_component(*this, entity_extractors_, std::move(extractor));
}

bool TervoEngine::register_action_provider(std::unique_ptr<ActionProvider> provider) {
  return add_component(*this, action_providers_, std::move(provider));
}

bool TervoEngine::register_language_detector(std::unique_ptr<LanguageDetector> detector) {
  return add_component(*this, language_detectors_, std::move(detector));
}

bool TervoEngine::register_context_rule(ContextRule rule) {
  if (ensure_unique_id(rule.id)) return false;
  context_rules_.push_back(std::move(rule));
  return true;
}

// ---------------------------------------------------------------------------
// Detection

Detection TervoEngine::detect(const RawInput& input) const {
  const std::string_view text = input.text;
  Detection out;
  out.source = context::resolve_app_context(context_rules_, input.source);
  if (input.target) out.target = context::resolve_app_context(context_rules_, *input.target);
  // The input borrows out.source and out.target, so both must stay in place until the last
  // detector has run.
  const DetectInput detect_input{
      .text = text,
      .source = out.source,
      .target = out.target ? &*out.target : nullptr,
  };

  // Format detectors in ascending priority, registration order among equals.
  std::vector<const FormatDetector*> run_order;
  run_order.reserve(format_detectors_.size());
  for (const auto& d : format_detectors_) run_order.push_back(d.get());
  std::stable_sort(run_order.begin(), run_order.end(),
                   [](const FormatDetector* a, const FormatDetector* b) { return a->priority() < b->priority(); });

  std::vector<Hit> hits;
  for (const FormatDetector* d : run_order) {
    if (auto signal = d->detect(detect_input)) hits.push_back({std::move(*signal), d->suppresses()});
  }

  // Suppression: a surviving format drops the formats it names; a hit whose
  // own format is already suppressed suppresses nothing.
  std::unordered_set<std::string> suppressed;
  // The names are gathered in full before any format is dropped, so a later hit can also remove an
  // earlier one: Markdown, at priority 22, still drops a "json" signal found before it. Names
  // added by an earlier hit stay in force even if that hit is itself suppressed later.
  for (const auto& hit : hits) {
    if (suppressed.contains(hit.signal.format)) continue;
    suppressed.insert(hit.suppresses.begin(), hit.suppresses.end());
  }
  std::vector<FormatSignal> formats;
  formats.reserve(hits.size());
  for (auto& hit : hits) {
    if (!suppressed.contains(hit.signal.format)) formats.push_back(std::move(hit.signal));
  }

  // Entities, extractor by extractor, as each returned them. The lists are
  // joined in one allocation of the exact size; a lone list is taken whole.
  std::vector<std::vector<Entity>> found;
  found.reserve(entity_extractors_.size());
  std::size_t entity_count = 0;
  for (const auto& extractor : entity_extractors_) {
    auto entities = extractor->extract(text);
    if (entities.empty()) continue;
    entity_count += entities.size();
    found.push_back(std::move(entities));
  }
  if (found.size() == 1) {
    out.entities = std::move(found.front());
  } else {
    out.entities.reserve(entity_count);
    for (auto& entities : found) {
      out.entities.insert(out.entities.end(), std::make_move_iterator(entities.begin()),
                          std::make_move_iterator(entities.end()));
    }
  }

  // Languages of code signals. Detectors that read the file name from the
  // window title are asked only for editors.
  const bool file_names = reads_file_names(out.source.category);
  // Languages are settled before extensions and the code preference, since both read
  // signal.language.
  for (auto& signal : formats) {
    if (signal.category != FormatCategory::Code || signal.language) continue;
    std::optional<LanguageGuess> best;
    for (const auto& detector : language_detectors_) {
      if (detector->uses_file_name() && !file_names) continue;
      auto guess = detector->detect(detect_input, signal);
      // The comparison is strict, so among equal guesses the detector registered first wins.
      if (guess && (!best || guess->confidence > best->confidence)) best = std::move(guess);
    }
    // A best guess of 0.29 leaves the language empty, and the signal then cannot trigger the code
    // preference below.
    if (best && best->confidence >= kMinLanguageConfidence) signal.language = std::move(best->language);
  }

  // Extensions, whatever the detectors put there.
  for (auto& signal : formats) signal.extension = extension_for(signal);

  // Code preference: certain code with a language drops data and markup.
  const bool certain_code = std::ranges::any_of(formats, [](const FormatSignal& s) {
    return s.category == FormatCategory::Code && s.language && s.confidence >= kCodePreferenceConfidence;
  });
  // The confidence of the dropped signals does not matter: code at 0.5 with a language removes
  // JSON at 1.0. Text signals stay.
  if (certain_code) {
    std::erase_if(formats, [](const FormatSignal& s) {
      return s.category == FormatCategory::Data || s.category == FormatCategory::Markup;
    });
  }

  // Highest confidence first; equal confidences keep the run order.
  std::stable_sort(formats.begin(), formats.end(), [](const FormatSignal& a, const FormatSignal& b) {
    return total_order_key(a.confidence) > total_order_key(b.confidence);
  });

  out.formats = std::move(formats);
  // apply_action compares this length with its own input to notice a detection made for another
  // text.
  out.text_length = text.size();
  return out;
}

// ---------------------------------------------------------------------------
// Actions

std::vector<ProviderHit> TervoEngine::collect_action_hits(const ActionInput& input) const {
  return collect_hits_of(input, std::nullopt);
}

std::vector<ProviderHit> TervoEngine::collect_action_hits(const ActionInput& input, std::string_view action_id) const {
  return collect_hits_of(input, action_id);
}

std::vector<ProviderHit> TervoEngine::collect_hits_of(const ActionInput& input,
                                                      std::optional<std::string_view> only) const {
  std::vector<ProviderHit> hits;
  // Maps an action id to its slot in hits; an index stays valid when push_back reallocates the
  // vector.
  std::unordered_map<std::string, std::size_t> position_of;
  for (const auto& provider : action_providers_) {
    // A provider that never offers the action cannot win it: its suggestions
    // (which may parse the whole text) are not asked for.
    if (only) {
      // Providers are skipped by their declared ids, so an id that suggest returns but action_ids
      // omits could be offered and then not be found by apply_action.
      const auto ids = provider->action_ids();
      if (std::ranges::find(ids, *only) == ids.end()) continue;
    }
    // Without a target app nothing is filtered here; with one, a provider that states requirements
    // needs a single match among the app's capabilities, not all of them.
    if (input.target) {
      const auto required = provider->requires_target_capability();
      if (!required.empty()) {
        const auto& caps = input.target->capabilities;
        const bool any =
            std::ranges::any_of(required, [&](ContentKind k) { return std::ranges::find(caps, k) != caps.end(); });
        if (!any) continue;
      }
    }
    for (auto& draft : provider->suggest(input)) {
      auto [it, inserted] = position_of.try_emplace(draft.action_id, hits.size());
      if (inserted) {
        hits.push_back({std::move(draft), provider.get()});
      } else if (draft.priority > hits[it->second].draft.priority) {
        // Replacing in place keeps the slot of the first draft, and at equal priority the earlier
        // draft stays. Drafts for "x" at 10, "y" at 20 and "x" at 20 leave the last "x" in the
        // first slot, ahead of "y" after the stable sort.
        hits[it->second] = {std::move(draft), provider.get()};
      }
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ProviderHit& a, const ProviderHit& b) { return a.draft.priority > b.draft.priority; });
  return hits;
}

std::vector<Action> TervoEngine::suggest(std::string_view text, const Detection& detection) const {
  const auto input = ActionInput::of(text, detection);
  std::vector<Action> actions;
  for (auto& hit : collect_action_hits(input)) {
    actions.push_back(Action{
        .action_id = std::move(hit.draft.action_id),
        .provider_id = std::string(hit.provider->id()),
        .label = std::move(hit.draft.label),
        .output_destroys = hit.provider->output_destroys(),
        .priority = hit.draft.priority,
        .modifies = hit.draft.modifies,
    });
  }
  return actions;
}

std::expected<ApplyOutput, ApplyError> TervoEngine::apply_action(const RawInput& input, std::string_view action_id,
                                                                 const Detection* detection) const {
  // Equal length is all that is compared: a detection for another text of the same size passes, so
  // the caller must keep text and detection paired.
  if (detection && detection->text_length != input.text.size()) {
    return std::unexpected(
        ApplyError::text_length_mismatch(std::string(action_id), detection->text_length, input.text.size()));
  }
  // Holds the detection made here, so that the pointer to it stays valid until the function
  // returns.
  std::optional<Detection> own;
  if (!detection) {
    own = detect(input);
    detection = &*own;
  }
  const auto action_input = ActionInput::of(input.text, *detection);
  const auto hits = collect_action_hits(action_input, action_id);
  // The narrowed list can still hold other actions, since a provider that declares this one may
  // suggest several.
  const auto hit = std::ranges::find_if(hits, [&](const ProviderHit& h) { return h.draft.action_id == action_id; });
  if (hit == hits.end()) return std::unexpected(ApplyError::not_available(std::string(action_id)));

  auto transformed = hit->provider->transform(action_id, action_input);
  if (!transformed) {
    return std::unexpected(ApplyError::transform_failed(std::string(action_id), std::move(transformed.error())));
  }
  return ApplyOutput{
      .text = std::move(transformed->text),
      .messages = std::move(transformed->messages),
      .code_block = hit->provider->output_code_block(action_input),
  };
}

std::vector<ActionManifestEntry> TervoEngine::list_actions() const {
  // Built from the registered providers alone, in registration order, so it can list actions that
  // a given text would not be offered.
  std::vector<ActionManifestEntry> entries;
  entries.reserve(action_providers_.size());
  for (const auto& p : action_providers_) {
    entries.push_back(ActionManifestEntry{
        .id = std::string(p->id()),
        .label = std::string(p->catalog_label()),
        .description = std::string(p->description()),
        .action_ids = p->action_ids(),
        .examples = p->examples(),
        .safety_critical = p->safety_critical(),
        .keeps_document = p->keeps_document(),
        .category = p->category(),
    });
  }
  return entries;
}

}  // namespace tervo::engine
