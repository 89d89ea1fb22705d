// Helpers shared by the IPC command bodies.
#pragma once

#include <expected>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "core/src/async_runtime.h"
#include "core/src/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

// The application data folder from the shell's path resolver; `internal`
// with the resolver's text when it fails. Neither creates nor checks it.
std::expected<std::filesystem::path, HostError> data_dir(shell::App& app);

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

}  // namespace tervo::commands
