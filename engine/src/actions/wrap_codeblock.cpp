/*
 * Offers to fence data or code and builds the fenced text. suggest drafts nothing unless a
 * detected format is data or code, and it scores the draft higher for a target that takes
 * Markdown. transform writes the language after the opening fence only when the target renders
 * Markdown, while output_code_block reports that language whatever the target is.
 */
#include "engine/src/actions/wrap_codeblock.h"

#include <algorithm>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::wrap_codeblock {

namespace {

constexpr std::string_view kFence = "```";

bool is_data_or_code(const FormatSignal& s) {
  return s.category == FormatCategory::Data || s.category == FormatCategory::Code;
}

// A missing target counts as having no capability, so suggest then scores 10 and transform writes
// a bare fence.
bool target_has(const ActionInput& input, ContentKind kind) {
  return input.target != nullptr &&
         std::ranges::find(input.target->capabilities, kind) != input.target->capabilities.end();
}

}  // namespace

std::optional<std::string> code_block_language(const ActionInput& input) {
  const auto it = std::ranges::find_if(input.formats, is_data_or_code);
  if (it == input.formats.end()) return std::nullopt;
  // Only the first data or code signal counts: a code signal without a language ends in no
  // language, even if a later signal has one.
  if (it->language) return it->language;
  if (it->category == FormatCategory::Data) return it->format;
  return std::nullopt;
}

std::vector<ActionExample> CodeBlockAction::examples() const {
  return {example(kInfo, "{\"name\":\"Ada\",\"id\":7}", "```json\n{\"name\":\"Ada\",\"id\":7}\n```")};
}
std::vector<ContentKind> CodeBlockAction::requires_target_capability() const { return {ContentKind::Markdown}; }

std::vector<ProviderActionDraft> CodeBlockAction::suggest(const ActionInput& input) const {
  if (std::ranges::none_of(input.formats, is_data_or_code)) return {};
  return one_draft(kInfo.id, kInfo.label, target_has(input, ContentKind::Markdown) ? 50 : 10, false);
}

std::expected<TransformOutput, std::string> CodeBlockAction::transform(std::string_view,
                                                                       const ActionInput& input) const {
  std::string out(kFence);
  if (target_has(input, ContentKind::RenderedMarkdown)) {
    if (auto language = code_block_language(input)) out += *language;
  }
  out += '\n';
  out += input.text;
  out += '\n';
  out += kFence;
  return TransformOutput{std::move(out), {}};
}

CodeBlockInfo CodeBlockAction::output_code_block(const ActionInput& input) const {
  return CodeBlock{code_block_language(input)};
}

}  // namespace tervo::engine::actions::wrap_codeblock
