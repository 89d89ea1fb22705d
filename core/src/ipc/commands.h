// Helpers shared by the IPC command bodies.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/src/history/backend.h"
#include "core/src/services/async_runtime.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

// Runs a command's blocking work on the runtime's blocking pool and waits for
// it. `work` returns std::expected<T, HostError>; a job that did not complete
// ends with `internal` and the runtime's description of the failure.
template <class F>
auto run_blocking(F work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto joined = async_runtime().spawn_blocking(std::move(work)).join();
  if (!joined) return R(std::unexpected(HostError::internal(joined.error().message)));
  return std::move(*joined);
}

// Runs a database write for one item with the write connection's mutex held,
// reads the item back in list shape on the same connection, releases the
// mutex and, when the item exists, announces it as updated. A failed
// read-back is the answer although the write is committed.
inline std::expected<void, HostError> write(backend::Backend& backend, std::string_view item_id,
                                            const backend::Backend::Change& body) {
  return backend.change_and_announce(item_id, backend::Backend::Announce::Updated, body);
}

// The collections broadcast: reads every collection through the backend on
// the blocking pool and emits "collections:changed" with the list to every
// window. Never fails its caller; a failed read is only logged.
void emit_collections(shell::App& app, const std::shared_ptr<backend::Backend>& backend);

}  // namespace tervo::commands
