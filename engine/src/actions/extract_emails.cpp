/*
 * The addresses come from the entities already present in the input; the text itself is not
 * scanned here. suggest and transform both go through build_list, so the list that decides the
 * offer is the one that is delivered.
 */
#include "engine/src/actions/extract_emails.h"

#include <unordered_set>

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::extract_emails {

EmailList build_list(std::span<const Entity> entities) {
  EmailList out;
  std::unordered_set<std::string> seen;
  std::size_t total = 0;
  for (const Entity& e : entities) {
    if (e.type != EntityType::Email) continue;
    ++total;
    if (!seen.insert(to_lower(e.value)).second) continue;
    if (out.count++ > 0) out.list += '\n';
    out.list += e.value;
  }
  out.duplicates = total - out.count;
  return out;
}

std::vector<ActionExample> ExtractEmailsAction::examples() const {
  return {example(kInfo, "Ask jane@example.com or ops@example.org for access.", "jane@example.com\nops@example.org")};
}
OutputDestroys ExtractEmailsAction::output_destroys() const { return OutputDestroys::all(); }

std::vector<ProviderActionDraft> ExtractEmailsAction::suggest(const ActionInput& input) const {
  const EmailList list = build_list(input.entities);
  // No offer when the text is already this list. A list with repeats still differs from it, so it
  // gets one.
  if (list.count == 0 || list.list == trim(input.text)) return {};
  return one_draft(kInfo.id, kInfo.label, 35, false);
}

std::expected<TransformOutput, std::string> ExtractEmailsAction::transform(std::string_view,
                                                                           const ActionInput& input) const {
  EmailList list = build_list(input.entities);
  if (list.count == 0) return unchanged(input.text);
  std::string note = fmt::format("Extracted {} {}", list.count, plural(list.count, "email", "emails"));
  if (list.duplicates > 0) {
    note += fmt::format("; collapsed {} {}", list.duplicates, plural(list.duplicates, "duplicate", "duplicates"));
  }
  return with_note(std::move(list.list), std::move(note));
}

}  // namespace tervo::engine::actions::extract_emails
