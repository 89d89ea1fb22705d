// The Smart Paste page's commands: it announces that it listens (and pulls
// a payload parked for it), and stashes the chain and the draft it works on
// so that the next summon of the same item can offer them again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/src/paste/smart_paste.h"

namespace tervo::commands {

// The stash limits, in bytes and entries.
inline constexpr std::size_t kStashMaxIdBytes = 128;
inline constexpr std::size_t kStashMaxChain = 32;
inline constexpr std::size_t kStashMaxDraftBytes = 8 * 1024 * 1024;

json::Value smart_paste_notify_ready(const std::shared_ptr<smart_paste::PopupReadiness>& readiness);
// Over a limit: logged and dropped, the stash kept; never an error.
void smart_paste_notify_chain(const std::shared_ptr<smart_paste::PopupCache>& cache,
                              const std::shared_ptr<smart_paste::PopupSession>& session, std::string item_id,
                              std::vector<std::string> chain);
// No draft clears the stashed one.
void smart_paste_notify_draft(const std::shared_ptr<smart_paste::PopupCache>& cache, std::string item_id,
                              std::optional<std::string> draft, std::vector<std::string> chain);

}  // namespace tervo::commands
