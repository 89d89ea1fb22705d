// The file previews of history items: `storage_get_file_preview` (the plain
// look the page makes when it shows an item) and `storage_load_file_preview`
// (the Load the user asks for, which reads every path, records what it read
// and vouches for pictures off the startup disk). Both answer a
// FilePreviewDto, or null when the item has no files to preview.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/actions/action_dto.h"
#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "core/src/history/file_identity.h"
#include "core/src/previews/entries.h"
#include "core/src/previews/file_checks.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::engine {
class TervoEngine;
}

namespace tervo::commands {

inline constexpr std::size_t kMaxPreviewEntries = 12;

// What the preview bodies work with; tests replace the probes, the gate and
// the budgets.
struct FilePreviewParts {
  std::shared_ptr<db::Db> db;
  backend::Classifier classify;
  std::shared_ptr<file_preview::DriveGrants> grants;
  file_preview::EntryProbes probes = file_preview::EntryProbes::system();
  std::function<std::optional<std::uint64_t>()> startup_device = &file_preview::startup_device;
  file_preview::WorkerGate* gate = &file_preview::PREVIEW_PROBE_GATE;
  std::chrono::milliseconds get_budget{1500};
  std::chrono::milliseconds load_budget{120000};
};

using FilePreviewAnswer = std::expected<std::optional<dto::FilePreviewDto>, HostError>;

// The plain look (blocking): a files item's first 12 paths, or the file an
// image item was copied from.
FilePreviewAnswer file_preview_for(const FilePreviewParts& parts, const std::string& id);
// The Load (blocking): every path read, new identities written to the item,
// load grants recorded for pictures off the startup disk.
FilePreviewAnswer load_file_preview_and_store(const FilePreviewParts& parts, const std::string& id);

// The command bodies: the id limit, then the work on the blocking pool.
FilePreviewAnswer storage_get_file_preview(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                           const std::shared_ptr<engine::TervoEngine>& engine, std::string id);
FilePreviewAnswer storage_load_file_preview(const shell::AppHandle& app, const std::shared_ptr<db::Db>& db,
                                            const std::shared_ptr<engine::TervoEngine>& engine, std::string id);

}  // namespace tervo::commands
