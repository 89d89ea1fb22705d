/*
 * Turns the shell's application folder lookup into a moved-out path or an internal HostError.
 */
#include "core/src/commands.h"

namespace tervo::commands {

std::expected<std::filesystem::path, HostError> data_dir(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(HostError::internal(dir.error().message));
  return std::move(*dir);
}

}  // namespace tervo::commands
