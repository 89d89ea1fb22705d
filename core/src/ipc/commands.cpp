/*
 * Reads the collections on the blocking pool, waits for them and emits the full list as one event;
 * on failure it logs and emits nothing.
 */
#include "core/src/ipc/commands.h"

#include "base/log.h"
#include "core/src/history/collections.h"

namespace tervo::commands {

void emit_collections(shell::App& app, const std::shared_ptr<backend::Backend>& backend) {
  constexpr const char* kTarget = "tervo_lib::commands";
  auto joined = async_runtime().spawn_blocking([backend] { return backend->list_collections(); }).join();
  if (!joined) {
    LOG_WARN(kTarget, "collections.broadcast.join-failed err={}", log::quote_value(joined.error().message));
    return;
  }
  // The outer layer tells whether the job finished, the inner one whether the read succeeded,
  // hence the double dereference below.
  if (!*joined) {
    LOG_WARN(kTarget, "collections.broadcast.failed err={}", log::quote_value(joined->error().message()));
    return;
  }
  json::Array list;
  list.reserve((*joined)->size());
  for (const auto& c : **joined) list.push_back(c.to_json());
  app.emit("collections:changed", json::Value(std::move(list)));
}

}  // namespace tervo::commands
