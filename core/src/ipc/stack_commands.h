// The bodies of the paste stack's IPC commands: its state and the entry
// edits (main thread), adding items and loading collections, the items the
// entries stand for, saving the stack as a collection, and the three
// presses, which wait for their press's outcome.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "core/src/history/dto.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/paste_stack_save.h"
#include "core/src/settings/settings.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

using StackRef = std::shared_ptr<paste_stack::PasteStackService>;

paste_stack::PasteStackState paste_stack_get_state(const StackRef& stack);
void paste_stack_set_open(const shell::AppHandle& app, bool open);
void paste_stack_remove(const StackRef& stack, const std::string& slot_id);
void paste_stack_reverse(const StackRef& stack);
void paste_stack_move(const StackRef& stack, const std::string& slot_id, std::uint64_t index);
void paste_stack_clear(const StackRef& stack);
void paste_stack_start_over(const StackRef& stack);

// "added" or "full"; an add always leaves the stack open.
std::expected<std::string, HostError> paste_stack_add(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                                      const std::string& item_id);
std::expected<paste_stack::Load, HostError> paste_stack_toggle_collection(const std::shared_ptr<db::Db>& db,
                                                                          const StackRef& stack,
                                                                          const std::string& collection_id);
// The stored items of the entries, each once, in the order of its first entry.
std::expected<std::vector<dto::ClipboardItemDto>, HostError> paste_stack_get_items(const std::shared_ptr<db::Db>& db,
                                                                                   const StackRef& stack);

std::expected<collections::SavePlan, HostError> paste_stack_save_plan(
    const std::shared_ptr<backend::Backend>& backend, const StackRef& stack,
    const std::shared_ptr<settings::SettingsStore>& settings);
std::expected<dto::CollectionDto, HostError> paste_stack_save(const shell::AppHandle& app,
                                                              const std::shared_ptr<backend::Backend>& backend,
                                                              const StackRef& stack,
                                                              collections::SaveDestination destination,
                                                              const std::string& token);

// The press's outcome ("pasted", "copied", "nothing", "expired") or error.
std::expected<std::string, HostError> paste_stack_paste(const shell::AppHandle& app, const std::string& slot_id);
std::expected<std::string, HostError> paste_stack_paste_next(const shell::AppHandle& app);
std::expected<std::string, HostError> paste_stack_paste_all(const shell::AppHandle& app);

}  // namespace tervo::commands
