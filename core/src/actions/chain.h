// Action chains: identifiers ("engine:<id>", "host:<id>"), the validation of
// a whole chain against an item before any step runs, and the runner that
// takes the chain step by step over a running text.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/src/actions/action_dto.h"
#include "core/src/actions/host_provider.h"
#include "core/src/files/file_content.h"
#include "core/src/history/dto.h"
#include "core/src/util/host_error.h"
#include "engine/src/engine.h"

namespace tervo::actions {

// Texts of more characters than this are neither detected nor the input of
// an engine step.
inline constexpr std::size_t kClassifyCap = 786432;

// Whether the text has more than kClassifyCap characters; counting stops at the cap.
bool over_classify_cap(std::string_view text);

enum class ProviderKind : std::uint8_t { Engine, Host };

struct ParsedActionId {
  std::string full_id;
  std::string bare_id;  // after the first ':', never empty
  ProviderKind provider = ProviderKind::Engine;
  friend bool operator==(const ParsedActionId&, const ParsedActionId&) = default;
};

// invalid-argument for a malformed id, an empty bare id, the reserved prefix
// "plugin" or any other unknown prefix.
std::expected<ParsedActionId, HostError> parse_action_id(std::string_view id);

// The engine's window for a front-end window (the application key is dropped).
engine::RawWindowInfo engine_window_from(const dto::RawWindowInfo& window);
// The item's source window, or an empty one.
engine::RawWindowInfo source_window_of(const dto::ClipboardItemDto& item);

// The detection of a text; none without a text or above the classify cap.
std::optional<engine::Detection> detect_text(const engine::TervoEngine& engine, std::optional<std::string_view> text,
                                             const engine::RawWindowInfo& source,
                                             const std::optional<engine::RawWindowInfo>& target);

// The text an item carries itself: a text item's, an object item's when not
// empty; none for images and files.
std::optional<std::string_view> item_text(const dto::ClipboardItemDto& item);

struct PreparedChain {
  std::vector<ParsedActionId> steps;
  std::optional<engine::AppContext> target;
  std::optional<engine::Detection> detection;
};

// Validates a whole chain; the first broken rule is the invalid-argument answer.
std::expected<PreparedChain, HostError> prepare(const engine::TervoEngine& engine, const HostRegistry& registry,
                                                const dto::ClipboardItemDto& item,
                                                std::optional<std::string_view> starting_text,
                                                std::uint32_t source_mode, std::uint8_t source_bom,
                                                const std::vector<std::string>& action_ids,
                                                const std::optional<dto::RawWindowInfo>& target_window,
                                                dto::Surface surface);

using StringSet = std::unordered_set<std::string>;

struct ChainDeps {
  std::shared_ptr<const engine::TervoEngine> engine;
  std::shared_ptr<const HostRegistry> registry;
  StringSet disabled;
  std::shared_ptr<const StringSet> document_dropping_ids;
};

struct ChainResult {
  std::optional<std::map<std::string, std::string>> export_labels;
  std::vector<dto::ApplyArtifact> artifacts;
  std::vector<std::string> warnings;
  std::vector<dto::StepWarnings> per_step_warnings;
  std::vector<std::vector<dto::ActionDto>> per_step_next_actions;
  std::vector<std::optional<std::string>> per_step_texts;
  std::optional<std::string> text;
  std::optional<std::vector<engine::FormatSignal>> result_formats;
  std::optional<std::vector<engine::Entity>> result_entities;  // byte spans
  std::optional<std::string> exported_text;
  engine::CodeBlockInfo code_block;
  bool had_text = false;
};

struct ChainRun {
  const dto::ClipboardItemDto& item;
  const file_content::FileText* file_text = nullptr;
  std::uint32_t source_mode = 0;
  std::uint8_t source_bom = kNoSourceFile;
  const std::vector<std::string>& action_ids;
  const std::optional<dto::RawWindowInfo>& target_window;
  dto::Surface surface = dto::Surface::History;
  bool apply = true;
};

// Runs the chain: validation first, then every step in order. The first
// failing step ends the chain; effects of host steps already run remain.
std::expected<ChainResult, HostError> run_chain(const ChainDeps& deps, const ChainRun& run);

// The engine's actions offered for a text, minus the disabled providers.
std::vector<dto::ActionDto> next_actions(const engine::TervoEngine& engine, std::string_view text,
                                         const engine::Detection& detection, const StringSet& disabled);

}  // namespace tervo::actions
