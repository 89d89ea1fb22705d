/*
 * Checks a chain of action ids as a whole and then runs it step by step over one running text.
 * prepare refuses a bad id or a bad order before any step has had an effect, and run_chain begins
 * with it. Running carries the text, its detection and the file's mode and BOM from step to step.
 * When applying, steps are executed and an export ends the run; in a preview, exports are only
 * imitated and each step's text is detected so that next actions can be offered. The per-step
 * lists get one entry per step, so an index means the same step in each of them.
 */
#include "core/src/actions/chain.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "core/src/util/json_decode.h"
#include "engine/src/context/context_registry.h"

namespace tervo::actions {
namespace {

constexpr std::string_view kChainLog = "tervo_lib::actions::chain";

using Kind = HostActionProvider::Kind;

// Gives the refusals in prepare one error kind, invalid argument, so they differ only in their
// message.
std::expected<PreparedChain, HostError> refuse(std::string message) {
  return std::unexpected(HostError::invalid_argument(std::move(message)));
}

}  // namespace

// A UTF-8 text never has more characters than bytes, so a text within the cap in bytes needs no
// counting. The cap itself is in characters: a text of kClassifyCap two-byte characters takes
// twice as many bytes and is still within it.
bool over_classify_cap(std::string_view text) {
  if (text.size() <= kClassifyCap) return false;
  return utf8::char_count_up_to(text, kClassifyCap) > kClassifyCap;
}

// Splits at the first colon, so "engine:a:b" has the bare id "a:b". ":x" and a text without a
// colon are malformed, and "host:" has an empty bare id. Whether the action exists is not checked
// here.
std::expected<ParsedActionId, HostError> parse_action_id(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::unexpected(
        HostError::invalid_argument(fmt::format("malformed action id: {}", json_decode::short_prefix(id))));
  }
  const std::string_view prefix = id.substr(0, colon);
  const std::string_view bare = id.substr(colon + 1);
  if (bare.empty()) {
    return std::unexpected(
        HostError::invalid_argument(fmt::format("empty bare id in action id: {}", json_decode::short_prefix(id))));
  }
  ProviderKind provider;
  if (prefix == "host") {
    provider = ProviderKind::Host;
  } else if (prefix == "engine") {
    provider = ProviderKind::Engine;
  } else if (prefix == "plugin") {
    return std::unexpected(HostError::invalid_argument(
        fmt::format("plugin actions are not supported in v1 (got {})", json_decode::short_prefix(id))));
  } else {
    return std::unexpected(
        HostError::invalid_argument(fmt::format("unknown provider: {}", json_decode::short_prefix(prefix))));
  }
  // The full id is kept beside the bare one: messages, warnings and the document-dropping set use
  // the full id, while the registry and the engine take the bare one.
  return ParsedActionId{std::string(id), std::string(bare), provider};
}

engine::RawWindowInfo engine_window_from(const dto::RawWindowInfo& window) {
  return engine::RawWindowInfo{window.app_name, window.window_title, window.url};
}

// An item without a recorded source gives an empty window, so detection can always be handed one.
engine::RawWindowInfo source_window_of(const dto::ClipboardItemDto& item) {
  const auto& source = item.common().source;
  return source ? engine_window_from(*source) : engine::RawWindowInfo{};
}

// An empty result means the text was not examined, either because there is none or because it is
// over the cap. It does not mean that nothing was found.
std::optional<engine::Detection> detect_text(const engine::TervoEngine& engine, std::optional<std::string_view> text,
                                             const engine::RawWindowInfo& source,
                                             const std::optional<engine::RawWindowInfo>& target) {
  if (!text || over_classify_cap(*text)) return std::nullopt;
  return engine.detect(engine::RawInput{std::string(*text), source, target});
}

// A text item counts as having text even when that text is empty, while an object item needs a
// non-empty one. The view borrows from the item and must not outlive it.
std::optional<std::string_view> item_text(const dto::ClipboardItemDto& item) {
  if (const auto* t = std::get_if<dto::TextItem>(&item.item)) return std::string_view(t->text);
  if (const auto* o = std::get_if<dto::ObjectItem>(&item.item)) {
    if (!o->text.empty()) return std::string_view(o->text);
  }
  return std::nullopt;
}

std::expected<PreparedChain, HostError> prepare(const engine::TervoEngine& engine, const HostRegistry& registry,
                                                const dto::ClipboardItemDto& item,
                                                std::optional<std::string_view> starting_text,
                                                std::uint32_t source_mode, std::uint8_t source_bom,
                                                const std::vector<std::string>& action_ids,
                                                const std::optional<dto::RawWindowInfo>& target_window,
                                                dto::Surface surface) {
  if (action_ids.empty()) return refuse("chain requires at least one action id");
  PreparedChain prepared;
  prepared.steps.reserve(action_ids.size());
  // Parses the whole list before any other check, so a malformed id in the last place is reported
  // ahead of a rule broken by the first step.
  for (const auto& id : action_ids) {
    auto parsed = parse_action_id(id);
    if (!parsed) return std::unexpected(parsed.error());
    prepared.steps.push_back(std::move(*parsed));
  }
  std::optional<engine::RawWindowInfo> target_engine;
  if (target_window) {
    target_engine = engine_window_from(*target_window);
    prepared.target = engine::context::resolve_app_context(engine.context_rules(), *target_engine);
  }
  // Detection sees only the starting text. It serves the availability checks below and later
  // becomes the runner's starting detection.
  prepared.detection = detect_text(engine, starting_text, source_window_of(item), target_engine);

  // One context serves the whole loop, so each host step is judged against the item as it is
  // before the chain, not against what earlier steps would make of it. It points into prepared, so
  // it is of use only inside this function.
  const HostActionContext context{starting_text,
                                  target_window ? &*target_window : nullptr,
                                  prepared.target ? &*prepared.target : nullptr,
                                  prepared.detection ? &*prepared.detection : nullptr,
                                  item,
                                  source_mode,
                                  source_bom,
                                  false,
                                  surface};
  // None means there is no text yet, Item that the text came from the item or its file, and Host
  // that a host step is expected to have made it. Engine steps leave the state as it is, because
  // they need a text and give one back.
  enum class TextState { None, Item, Host };
  TextState state = starting_text ? TextState::Item : TextState::None;
  bool seen_engine = false;
  bool seen_row = false;
  const auto kind_text = dto::kind_text(item.kind());
  for (std::size_t i = 0; i < prepared.steps.size(); ++i) {
    const auto& step = prepared.steps[i];
    if (step.provider == ProviderKind::Engine) {
      if (state == TextState::None) {
        return refuse(fmt::format("engine action {} has no text at its position in the chain (item is {})",
                                  step.full_id, kind_text));
      }
      // The starting text is the one text known at this point. What a host step will produce
      // cannot be measured yet, so run_chain checks the cap again before each engine step.
      if (state == TextState::Item && over_classify_cap(*starting_text)) {
        return refuse(fmt::format("engine action {} requires text within the classify cap", step.full_id));
      }
      seen_engine = true;
      continue;
    }
    const HostActionProvider* provider = registry.find(step.bare_id);
    if (!provider) return refuse(fmt::format("unknown host action: {}", step.full_id));
    if (!provider->applies_to_kind(item.kind())) {
      return refuse(fmt::format("{} does not apply to item kind {}", step.full_id, kind_text));
    }
    if (!provider->serves(surface)) {
      return refuse(fmt::format("{} not eligible for surface {}", step.full_id, dto::surface_name(surface)));
    }
    // A row reader starts again from the stored item, so the work of an earlier engine step would
    // be lost without notice.
    if (seen_engine && provider->reads_row()) {
      return refuse(
          fmt::format("{} reads the row itself, so it would discard the engine steps before it", step.full_id));
    }
    // The reverse order is refused too: once a row reader has run, a provider that works on the
    // running text may not follow it. An engine step still may.
    if (seen_row && !provider->reads_row()) {
      return refuse(fmt::format("{} reads the running text, which a step before it made from the row", step.full_id));
    }
    if (provider->solo() && prepared.steps.size() > 1) {
      return refuse(fmt::format("{} is a step on its own and shares a chain with nothing", step.full_id));
    }
    // In a chain of three steps an export passes at index 2, since 2 + 1 equals 3, and is refused
    // at index 1.
    if (provider->kind() == Kind::Export && i + 1 != prepared.steps.size()) {
      return refuse(fmt::format("{} is export-kind and must be the final step in a chain", step.full_id));
    }
    if (!provider->is_available(context)) {
      return refuse(fmt::format("{} is not available for the current item", step.full_id));
    }
    if (provider->reads_row()) seen_row = true;
    // This lets an item without text still reach the engine: a host step that reads the row moves
    // the state from None to Host, and an engine step after it is then accepted.
    if (provider->kind() != Kind::Export) state = TextState::Host;
  }
  return prepared;
}

std::vector<dto::ActionDto> next_actions(const engine::TervoEngine& engine, std::string_view text,
                                         const engine::Detection& detection, const StringSet& disabled) {
  std::vector<dto::ActionDto> out;
  for (auto& action : engine.suggest(text, detection)) {
    // The disabled set holds catalogue ids, so the provider's id is tested here and not the
    // action's. Disabling one provider hides each action it suggests.
    if (disabled.contains("engine:" + action.provider_id)) continue;
    dto::ActionDto row;
    row.id = "engine:" + action.action_id;
    row.label = std::move(action.label);
    row.priority = action.priority;
    row.kind = action.modifies ? dto::ActionDto::Kind::Modify : dto::ActionDto::Kind::Transform;
    row.output_destroys = std::move(action.output_destroys);
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// What the runner keeps between steps.
struct Running {
  // Both are references, so this object may live only as long as the arguments of run_chain.
  const ChainDeps& deps;
  const ChainRun& run;
  engine::RawWindowInfo source;
  std::optional<engine::RawWindowInfo> target_window;
  ChainResult result;
  std::optional<std::string> text;
  // Describes the running text after the latest step. It becomes empty when record did not examine
  // that text, as happens after each step of an apply.
  std::optional<engine::Detection> detection;
  // Kept apart from the running detection because host steps are shown this one for as long as the
  // text still stands for the original document.
  std::optional<engine::Detection> starting_detection;
  std::optional<engine::AppContext> target;
  // Set by an engine step whose id is in the document-dropping set, and not cleared again during
  // the run. An engine step outside that set may alter the text and leave this false.
  bool text_changed = false;
  std::uint32_t source_mode = 0;
  std::uint8_t source_bom = kNoSourceFile;

  // Appends the step's text and next actions; gives the text's detection.
  std::optional<engine::Detection> record(const std::optional<std::string>& step_text) {
    // Cleared first, so the formats in the result belong to the last step and not to an earlier
    // one.
    result.result_formats.reset();
    // Empty entries are appended even when there is nothing to examine, which keeps the per-step
    // lists in line with the steps. An apply skips detection here because it offers no next
    // actions.
    if (run.apply || !step_text || over_classify_cap(*step_text)) {
      result.per_step_texts.emplace_back();
      result.per_step_next_actions.emplace_back();
      return std::nullopt;
    }
    result.per_step_texts.push_back(*step_text);
    auto found = deps.engine->detect(engine::RawInput{*step_text, source, target_window});
    result.result_formats = found.formats;
    result.per_step_next_actions.push_back(next_actions(*deps.engine, *step_text, found, deps.disabled));
    return found;
  }

  // Once the document is dropped, the file's traits no longer apply: mode 0644 with BOM 1 becomes
  // 0600 with BOM 0. The "no source file" mark stays as it is, so a text that never had a file
  // does not seem to gain one. The text is a view and goes stale when the running text is
  // replaced.
  HostActionContext context(const engine::Detection* with_detection) const {
    return HostActionContext{
        text ? std::optional<std::string_view>(*text) : std::nullopt,
        run.target_window ? &*run.target_window : nullptr,
        target ? &*target : nullptr,
        with_detection,
        run.item,
        text_changed ? 0600u : source_mode,
        text_changed ? static_cast<std::uint8_t>(source_bom == kNoSourceFile ? kNoSourceFile : 0) : source_bom,
        text_changed,
        run.surface};
  }

  // Adds a per-step entry even when there are no warnings, to keep the index in step. The flat
  // list receives the same warnings in chain order.
  void add_warnings(const std::string& full_id, const std::vector<std::string>& warnings) {
    result.per_step_warnings.push_back({full_id, warnings});
    result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  }
};

}  // namespace

std::expected<ChainResult, HostError> run_chain(const ChainDeps& deps, const ChainRun& run) {
  // Values are given by position, so they must follow the order of the members in Running.
  Running r{deps, run, source_window_of(run.item), std::nullopt, {}, {}, {}, {}, {}, false, 0, kNoSourceFile};
  // A file's text replaces whatever the item itself holds, and its mode and BOM come with it. The
  // values in the run count only when no file was read.
  if (run.file_text) {
    r.text = run.file_text->text;
    r.source_mode = run.file_text->mode;
    r.source_bom = run.file_text->bom ? 1 : 0;
  } else {
    if (auto own = item_text(run.item)) r.text = std::string(*own);
    r.source_mode = run.source_mode;
    r.source_bom = run.source_bom;
  }
  // Recorded before any step runs, so it tells whether the item brought a text, not whether a step
  // made one. ActionsBackend::apply relies on this to decide if a derived row is stored.
  r.result.had_text = r.text.has_value();

  auto prepared =
      prepare(*deps.engine, *deps.registry, run.item, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt,
              r.source_mode, r.source_bom, run.action_ids, run.target_window, run.surface);
  if (!prepared) return std::unexpected(prepared.error());
  r.starting_detection = std::move(prepared->detection);
  r.detection = r.starting_detection;
  r.target = std::move(prepared->target);
  if (run.target_window) r.target_window = engine_window_from(*run.target_window);

  const auto& steps = prepared->steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    if (step.provider == ProviderKind::Engine) {
      // prepare assumes that a host step which is not an export leaves a text. If such a step gave
      // none and the item had none, the chain stops here.
      if (!r.text) {
        return std::unexpected(
            HostError::invalid_state(fmt::format("engine action {} queued for non-text item", step.bare_id)));
      }
      // An earlier step may have made the text longer than the starting text that prepare
      // measured.
      if (over_classify_cap(*r.text)) {
        return std::unexpected(HostError::invalid_argument(
            fmt::format("engine action {} requires text within the classify cap", step.full_id)));
      }
      const engine::RawInput input{*r.text, r.source, r.target_window};
      // The detection is passed along when there is one. In an apply that is the case for the
      // first step at most, since record leaves it empty afterwards, and the engine then gets
      // null.
      auto applied = deps.engine->apply_action(input, step.bare_id, r.detection ? &*r.detection : nullptr);
      if (!applied) {
        // The engine's own message goes to the log, and the caller learns only which step failed.
        LOG_WARN(kChainLog, "chain: engine action {} failed: {}", step.full_id, applied.error().message());
        return std::unexpected(HostError::engine(step.full_id));
      }
      r.text = std::move(applied->text);
      // Overwritten by each engine step, even with an empty value, so a code block from an earlier
      // step cannot describe a later text.
      r.result.code_block = std::move(applied->code_block);
      if (deps.document_dropping_ids && deps.document_dropping_ids->contains(step.full_id)) r.text_changed = true;
      r.add_warnings(step.full_id, applied->messages);
      r.detection = r.record(r.text);
      continue;
    }

    const HostActionProvider* provider = deps.registry->find(step.bare_id);
    // In a preview, exports and providers that do not run in previews are asked for a substitute
    // result, so execute is not called for them.
    const bool synthesise =
        !run.apply && provider && (provider->kind() == Kind::Export || !provider->runs_in_preview());
    if (!provider) {
      return std::unexpected(
          HostError::invalid_argument(fmt::format("unknown host action: {}", json_decode::short_prefix(step.bare_id))));
    }
    if (synthesise) {
      // As long as the document has not been dropped, the provider sees the detection of the
      // starting text. After that it sees the detection of the current text, which may be missing.
      const engine::Detection* seen = r.text_changed ? (r.detection ? &*r.detection : nullptr)
                                                     : (r.starting_detection ? &*r.starting_detection : nullptr);
      if (auto out = provider->preview_synth(r.context(seen))) {
        r.add_warnings(step.full_id, out->warnings);
        // A provider that gives no text leaves the running text untouched, and the record below
        // then repeats it for this step.
        if (out->text) r.text = std::move(out->text);
      } else {
        r.add_warnings(step.full_id, {});
      }
      r.detection = r.record(r.text);
      continue;
    }

    // Declared outside the branches because seen may point into it until execute returns.
    std::optional<engine::Detection> made_now;
    const engine::Detection* seen = nullptr;
    if (!r.text_changed) {
      seen = r.starting_detection ? &*r.starting_detection : nullptr;
    } else if (r.detection) {
      seen = &*r.detection;
    } else {
      // Reached mainly when applying, where record makes no detection: the changed text is
      // examined on demand, just before a host step needs it. It can still come out empty when
      // there is no text or it is over the cap.
      made_now = detect_text(*deps.engine, r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.source,
                             r.target_window);
      seen = made_now ? &*made_now : nullptr;
    }
    auto out = provider->execute(r.context(seen));
    if (!out) {
      LOG_WARN(kChainLog, "chain: host action {} failed: {}", step.full_id, out.error().message());
      return std::unexpected(HostError::action_failed(step.full_id));
    }
    r.add_warnings(step.full_id, out->warnings);
    // Only an apply gets here with an export, because a preview has already taken the substitute
    // branch above.
    if (provider->kind() == Kind::Export) {
      if (out->artifact) {
        r.result.artifacts.push_back(std::move(*out->artifact));
        // An export at index 0 was given the item's own text, so there is nothing new to store.
        // From index 1 on, the text made by the earlier steps is kept for the derived row.
        if (i != 0) r.result.exported_text = r.text;
      }
      r.record(std::nullopt);
      for (std::size_t later = i + 1; later < steps.size(); ++later) {
        r.result.per_step_warnings.push_back({steps[later].full_id, {}});
        r.result.per_step_next_actions.emplace_back();
        r.result.per_step_texts.emplace_back();
      }
      // The text has left through the export, so the result carries none. This is why the caller
      // must look at exported_text as well.
      r.text.reset();
      r.detection.reset();
      break;
    }
    if (out->text) {
      r.text = std::move(out->text);
      // A host step's text replaces the fenced block, so the block's description must go too, or
      // an HTML form would be built from the wrong text.
      r.result.code_block.reset();
    }
    r.detection = r.record(r.text);
  }

  // Labels are worked out afresh only when the preview's text no longer stands for the original
  // document, since its file type may have changed with it.
  if (r.text_changed && !run.apply) {
    std::string extension = "txt";
    if (r.detection) {
      // The first format that names an extension wins. If the formats carry none, then "json",
      // then "xml", the label is made with "json"; if none has one, it stays "txt".
      for (const auto& f : r.detection->formats) {
        if (f.extension) {
          extension = *f.extension;
          break;
        }
      }
    }
    const LabelContext label{extension, std::nullopt, run.item.kind()};
    std::map<std::string, std::string> labels;
    for (const auto& provider : deps.registry->providers()) {
      // Filters by kind, item kind and surface only. Availability is not asked, so a label here is
      // no promise that the export can run.
      if (provider->kind() != Kind::Export || !provider->applies_to_kind(run.item.kind()) ||
          !provider->serves(run.surface)) {
        continue;
      }
      labels.emplace("host:" + std::string(provider->id()), provider->label(label));
    }
    r.result.export_labels = std::move(labels);
  }
  r.result.text = std::move(r.text);
  // The detection belongs to the text moved out above, so the entities fit it. After an apply
  // there is no detection left, and the result has no entities.
  if (r.detection) r.result.result_entities = std::move(r.detection->entities);
  return std::move(r.result);
}

}  // namespace tervo::actions
