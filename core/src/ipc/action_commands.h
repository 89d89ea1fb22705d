// The bodies of the action commands: the offer for an item, and the
// preview, application and saved edit of a chain. Each runs its work on the
// blocking pool.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/actions/action_dto.h"
#include "core/src/actions/actions_backend.h"
#include "core/src/util/host_error.h"
#include "core/src/util/json_decode.h"

namespace tervo::json_decode {
// Lets the command table declare arg<dto::Surface>. The specialization has to be visible before
// the first use that would instantiate Decoder for this type, which is why it sits in the header
// the table includes.
template <>
struct Decoder<dto::Surface> {
  // The decoder adds nothing of its own: a value that surface_from_json refuses is reported with
  // that function's error.
  static Result<dto::Surface> decode(const json::Value& value) { return dto::surface_from_json(value); }
};
}  // namespace tervo::json_decode

namespace tervo::commands {

using ActionsRef = std::shared_ptr<actions::ActionsBackend>;

// Reads the item's file text before processing. A failed read is the whole answer, while a read
// that yields no FileText still goes on, with a null text.
std::expected<dto::ProcessResultDto, HostError> actions_process(const ActionsRef& actions, std::string item_id,
                                                                std::optional<dto::RawWindowInfo> target,
                                                                dto::Surface surface);
// More than 32 action ids: invalid-argument "actionIds length {} exceeds max {}".
std::expected<dto::PreviewResultDto, HostError> actions_preview(const ActionsRef& actions, std::string item_id,
                                                                std::vector<std::string> action_ids,
                                                                std::optional<dto::RawWindowInfo> target,
                                                                dto::Surface surface);
// The chain has the same limit as in actions_preview, checked before any work is queued.
std::expected<dto::ApplyResultDto, HostError> actions_apply(const ActionsRef& actions, std::string item_id,
                                                            std::vector<std::string> action_ids,
                                                            std::optional<dto::RawWindowInfo> target,
                                                            dto::Surface surface);
// Takes the edited text beside the chain, under the same id limit. The answer is a clipboard item,
// not an apply result.
std::expected<dto::ClipboardItemDto, HostError> actions_save_edit(const ActionsRef& actions, std::string item_id,
                                                                  std::string text, std::vector<std::string> action_ids,
                                                                  std::optional<dto::RawWindowInfo> target,
                                                                  dto::Surface surface);

}  // namespace tervo::commands
