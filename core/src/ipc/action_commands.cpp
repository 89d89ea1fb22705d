/*
 * Passes action requests to the shared actions backend, running each on the blocking pool and
 * waiting for its answer. The bodies that take a chain of action ids check its length first, so an
 * oversized chain never reaches the pool. Failures come back as HostError values, and nothing is
 * kept between calls.
 */
#include "core/src/ipc/action_commands.h"

#include "core/src/ipc/commands.h"

namespace tervo::commands {

std::expected<dto::ProcessResultDto, HostError> actions_process(const ActionsRef& actions, std::string item_id,
                                                                std::optional<dto::RawWindowInfo> target,
                                                                dto::Surface surface) {
  // The return type is spelled out because the two returns differ in type: one is an unexpected
  // error, the other the backend's result.
  return run_blocking([actions, item_id = std::move(item_id), target = std::move(target),
                       surface]() -> std::expected<dto::ProcessResultDto, HostError> {
    auto read = actions->file_text(item_id);
    if (!read) return std::unexpected(read.error());
    // A successful read can hold something other than FileText; get_if then yields null and
    // process runs with a null text. The pointer looks into `read`, which must stay alive until
    // process returns.
    const auto* text = std::get_if<file_content::FileText>(&*read);
    return actions->process(item_id, text, target, surface);
  });
}

std::expected<dto::PreviewResultDto, HostError> actions_preview(const ActionsRef& actions, std::string item_id,
                                                                std::vector<std::string> action_ids,
                                                                std::optional<dto::RawWindowInfo> target,
                                                                dto::Surface surface) {
  // With the limit at 32, a list of 33 ids ends here and 32 go on to the pool.
  if (auto ok = check_length("actionIds", action_ids.size(), kMaxActionIds); !ok) return std::unexpected(ok.error());
  return run_blocking([actions, item_id = std::move(item_id), action_ids = std::move(action_ids),
                       target = std::move(target),
                       surface] { return actions->preview(item_id, action_ids, target, surface); });
}

std::expected<dto::ApplyResultDto, HostError> actions_apply(const ActionsRef& actions, std::string item_id,
                                                            std::vector<std::string> action_ids,
                                                            std::optional<dto::RawWindowInfo> target,
                                                            dto::Surface surface) {
  if (auto ok = check_length("actionIds", action_ids.size(), kMaxActionIds); !ok) return std::unexpected(ok.error());
  // The job owns its strings and lists, and its copy of the shared pointer keeps the backend alive
  // until the job is done.
  return run_blocking([actions, item_id = std::move(item_id), action_ids = std::move(action_ids),
                       target = std::move(target),
                       surface] { return actions->apply(item_id, action_ids, target, surface); });
}

std::expected<dto::ClipboardItemDto, HostError> actions_save_edit(const ActionsRef& actions, std::string item_id,
                                                                  std::string text, std::vector<std::string> action_ids,
                                                                  std::optional<dto::RawWindowInfo> target,
                                                                  dto::Surface surface) {
  if (auto ok = check_length("actionIds", action_ids.size(), kMaxActionIds); !ok) return std::unexpected(ok.error());
  // Text and chain travel in one backend call, so this layer holds no half-saved state.
  return run_blocking([actions, item_id = std::move(item_id), text = std::move(text),
                       action_ids = std::move(action_ids), target = std::move(target),
                       surface] { return actions->save_edit(item_id, text, action_ids, target, surface); });
}

}  // namespace tervo::commands
