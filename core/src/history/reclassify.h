// The start-up sweep that classifies again every text and object item that
// another engine version classified, newest capture first, so an engine
// upgrade reaches the whole history. It announces nothing: the front end sees
// a new classification on its next read.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/src/history/backend.h"
#include "core/src/util/background.h"

namespace tervo::reclassify {

struct SweepCounts {
  std::size_t stale = 0;
  std::size_t rewritten = 0;
  std::size_t failed = 0;
};

// The scan's query for the stale rows whose row id lies in (?1, ?2]. It
// walks that range of the table itself (NOT INDEXED), whatever the planner
// would think of the kind index: a slice costs its own rows, and the whole
// scan one pass over the table.
inline constexpr std::string_view SCAN_SLICE_SQL =
    "SELECT id, updated_at, captured_at, rowid FROM items NOT INDEXED\n"
    "WHERE rowid > ?1 AND rowid <= ?2 AND kind IN ('text', 'object') AND engine_version != ?3";

// The sweep itself, on the calling thread. A row that fails (a thrown
// exception included) is counted and logged, and the sweep goes on. A stop
// ends it between two slices of the scan or two rows, without the summary.
SweepCounts run_sweep(backend::Backend& backend, const std::stop_token& stop = {});

// Starts the sweep as one of the background passes and returns at once.
void spawn(std::shared_ptr<backend::Backend> backend, background::Passes& passes);

}  // namespace tervo::reclassify
