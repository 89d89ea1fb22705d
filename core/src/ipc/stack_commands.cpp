/*
 * Checks ids, looks items up in the database and hands the results to the shared stack service.
 * State reads and entry edits go straight to the service on the calling thread, while database
 * reads run through run_blocking with the reader locked inside the task, so that lock is released
 * before the stack is changed. A save receives a callable that reads the stack's ids instead of a
 * finished list. The presses are started by the paste_stack functions and share one helper that
 * waits for them and turns the outcome into text or an error.
 */
#include "core/src/ipc/stack_commands.h"

#include <set>

#include "core/src/history/collections.h"
#include "core/src/history/storage.h"
#include "core/src/ipc/commands.h"
#include "core/src/paste/stack_press.h"
#include "core/src/util/clock.h"
#include "core/src/util/json_decode.h"
#include "core/src/windows/stack_panel.h"

namespace tervo::commands {

namespace {

std::expected<void, HostError> check_stack_id(const std::string& id) {
  // The limit counts bytes, not characters, and an id of exactly that size passes.
  if (id.size() <= paste_stack::kMaxIdBytes) return {};
  return std::unexpected(
      HostError::invalid_argument(fmt::format("id length {} exceeds max {}", id.size(), paste_stack::kMaxIdBytes)));
}

std::expected<std::string, HostError> await_press(paste_stack::PressHandle handle) {
  // The result has two layers. A failed join means the press gave no result of its own and becomes
  // an internal error; the inner layer is the press's own answer, whose error is passed on
  // unchanged.
  auto joined = handle.join();
  if (!joined) return std::unexpected(HostError::internal(joined.error().message));
  if (!*joined) return std::unexpected(joined->error());
  return std::string(paste_stack::wire_text(**joined));
}

collections::StackSnapshot stack_item_ids(const StackRef& stack) {
  // The ids are read when the callable runs, not here, so the save code sees the stack as it is at
  // that moment. The captured shared pointer keeps the service alive until then. Duplicates stay
  // in the list, in entry order.
  return [stack] {
    std::vector<std::string> ids;
    for (const auto& entry : stack->snapshot().entries) ids.push_back(entry.item_id);
    return ids;
  };
}

}  // namespace

paste_stack::PasteStackState paste_stack_get_state(const StackRef& stack) { return stack->snapshot(); }

void paste_stack_set_open(const shell::AppHandle& app, bool open) { paste_stack::set_open(*app, open); }

void paste_stack_remove(const StackRef& stack, const std::string& slot_id) { stack->remove(slot_id); }
void paste_stack_reverse(const StackRef& stack) { stack->reverse(); }
void paste_stack_move(const StackRef& stack, const std::string& slot_id, std::uint64_t index) {
  stack->move(slot_id, index);
}
void paste_stack_clear(const StackRef& stack) { stack->clear(); }
void paste_stack_start_over(const StackRef& stack) { stack->start_over(); }

std::expected<std::string, HostError> paste_stack_add(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                                      const std::string& item_id) {
  if (auto ok = check_stack_id(item_id); !ok) return std::unexpected(ok.error());
  auto found = run_blocking([db, item_id]() -> std::expected<bool, HostError> {
    auto conn = db->reader1->lock();
    auto read = storage::get_list_shape(*conn, item_id);
    if (!read) return std::unexpected(read.error());
    return read->has_value();
  });
  if (!found) return std::unexpected(found.error());
  // A failed read was answered above; here the read worked and found no such item, so an unknown
  // id never reaches the stack.
  if (!*found)
    return std::unexpected(HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(item_id))));
  auto stack = app->try_state<paste_stack::PasteStackService>();
  if (!stack) return std::unexpected(HostError::internal("the paste stack is not registered"));
  const auto outcome = stack->add(item_id);
  // The add is already done, and a "full" outcome opens the stack too. Opening is posted to the
  // main thread, with a weak pointer so that the queued task does not keep the app alive. The
  // posting result is ignored: the caller gets the outcome of the add either way.
  if (!stack->is_open()) {
    std::weak_ptr<shell::App> weak = app;
    (void)app->run_on_main_thread([weak] {
      if (auto strong = weak.lock()) paste_stack::set_open(*strong, true);
    });
  }
  return std::string(paste_stack::wire_text(outcome));
}

std::expected<paste_stack::Load, HostError> paste_stack_toggle_collection(const std::shared_ptr<db::Db>& db,
                                                                          const StackRef& stack,
                                                                          const std::string& collection_id) {
  if (auto ok = check_stack_id(collection_id); !ok) return std::unexpected(ok.error());
  // The reader lock ends with this task; the toggle then runs on the calling thread with the
  // finished id list.
  auto ids = run_blocking([db, collection_id] {
    auto conn = db->reader1->lock();
    return collections::item_ids(*conn, collection_id);
  });
  if (!ids) return std::unexpected(ids.error());
  return stack->toggle_collection(*ids);
}

std::expected<std::vector<dto::ClipboardItemDto>, HostError> paste_stack_get_items(const std::shared_ptr<db::Db>& db,
                                                                                   const StackRef& stack) {
  // The entries are copied once, so edits made while the task runs do not affect this answer.
  const auto state = stack->snapshot();
  return run_blocking([db, entries = state.entries]() -> std::expected<std::vector<dto::ClipboardItemDto>, HostError> {
    std::vector<dto::ClipboardItemDto> items;
    std::set<std::string, std::less<>> seen;
    auto conn = db->reader1->lock();
    for (const auto& entry : entries) {
      // Entries for items a, b, a give a, b: the second a fails to insert and is skipped before
      // its read.
      if (!seen.insert(entry.item_id).second) continue;
      auto read = storage::get_list_shape(*conn, entry.item_id);
      if (!read) return std::unexpected(read.error());
      // An entry whose item is no longer stored is left out without an error, so callers must
      // match items by id, not by position.
      if (*read) items.push_back(std::move(**read));
    }
    return items;
  });
}

std::expected<collections::SavePlan, HostError> paste_stack_save_plan(
    const std::shared_ptr<backend::Backend>& backend, const StackRef& stack,
    const std::shared_ptr<settings::SettingsStore>& settings) {
  return run_blocking([backend, settings, snapshot = stack_item_ids(stack)] {
    return collections::paste_stack_save_plan(*settings, snapshot, *backend, system_now_ms());
  });
}

std::expected<dto::CollectionDto, HostError> paste_stack_save(const shell::AppHandle& app,
                                                              const std::shared_ptr<backend::Backend>& backend,
                                                              const StackRef& stack,
                                                              collections::SaveDestination destination,
                                                              const std::string& token) {
  std::weak_ptr<shell::App> weak = app;
  // Holds the app weakly: if it is gone by the time the save emits, the event is dropped.
  collections::Emit emit = [weak](std::string_view event, const json::Value& payload) {
    if (auto strong = weak.lock()) strong->emit(event, payload);
  };
  return run_blocking([backend, emit, snapshot = stack_item_ids(stack), destination = std::move(destination), token] {
    return collections::paste_stack_save(*backend, emit, snapshot, destination, token);
  });
}

std::expected<std::string, HostError> paste_stack_paste(const shell::AppHandle& app, const std::string& slot_id) {
  return await_press(paste_stack::start_paste(app, slot_id));
}

std::expected<std::string, HostError> paste_stack_paste_next(const shell::AppHandle& app) {
  // Same start as for a chosen entry, but with no slot id given.
  return await_press(paste_stack::start_paste(app, std::nullopt));
}

std::expected<std::string, HostError> paste_stack_paste_all(const shell::AppHandle& app) {
  return await_press(paste_stack::start_paste_all(app));
}

}  // namespace tervo::commands
