/*
 * Deletes each ANSI_RE match and reports how many went; suggest tests the same pattern that
 * transform counts and removes, so the two agree on which texts qualify.
 */
#include "engine/src/actions/strip_ansi.h"

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::strip_ansi {

using namespace text_local;

// The command branch needs its terminator, so an unfinished command stays in the text. In ESC[32m,
// "32" is the parameter part and "m" the final byte.
const LazyRegex ANSI_RE(R"(\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[[0-?]*[ -/]*[@-~])");

std::vector<ActionExample> StripAnsiAction::examples() const {
  return {example(kInfo, "\x1b[32mPASS\x1b[0m tests/app.test.ts", "PASS tests/app.test.ts")};
}

std::vector<ProviderActionDraft> StripAnsiAction::suggest(const ActionInput& input) const {
  if (!ANSI_RE.is_match(input.text)) return {};
  return one_draft("strip-ansi", "Strip ANSI codes", 50, true);
}

std::expected<TransformOutput, std::string> StripAnsiAction::transform(std::string_view,
                                                                       const ActionInput& input) const {
  const std::size_t count = ANSI_RE.count(input.text);
  if (count == 0) return unchanged(input.text);
  return with_note(ANSI_RE.replace_all(input.text, ""),
                   fmt::format("Removed {} ANSI escape {}", count, plural(count, "sequence", "sequences")));
}

}  // namespace tervo::engine::actions::strip_ansi
