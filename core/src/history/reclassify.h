// The start-up sweep that classifies again every text and object item that
// another engine version classified, newest capture first, so an engine
// upgrade reaches the whole history. It announces nothing: the front end sees
// a new classification on its next read.
#pragma once

#include <cstddef>
#include <memory>

#include "core/src/history/backend.h"

namespace tervo::reclassify {

struct SweepCounts {
  std::size_t stale = 0;
  std::size_t rewritten = 0;
  std::size_t failed = 0;
};

// The sweep itself, on the calling thread. A row that fails (a thrown
// exception included) is counted and logged, and the sweep goes on.
SweepCounts run_sweep(backend::Backend& backend);

// Starts the sweep on a detached thread and returns at once.
void spawn(std::shared_ptr<backend::Backend> backend);

}  // namespace tervo::reclassify
