// The index's fault handling, for the index's own modules: an error the
// index causes turns it off (searches scan, the triggers stop) and asks the
// background pass for a replacement, logged once; a write that fails while
// the triggers run is made again without them; the connections' fault
// handlers decide which errors are the index's.
#pragma once

#include <functional>
#include <memory>

#include "core/src/database/search_index_state.h"
#include "core/src/database/sqlite.h"

namespace tervo::search_index {

// Turns the index off for searches and triggers and asks for a replacement
// in the background; `say` logs why, once per replacement asked for.
void turn_off_and_replace(const std::shared_ptr<State>& state, const std::function<void()>& say);

// The same after an error.
void drop(const std::shared_ptr<State>& state, const sqlite::Error& error);

// Installs the write connection's fault handler: a statement of the index's
// own that fails drops it; any other statement that fails while the
// triggers act is made once more with them standing still, and when it then
// goes through the index was at fault and is dropped; only a statement that
// fails without the index too is the history's own error.
void watch_writes(sqlite::Connection& write, const std::shared_ptr<State>& state);

// A reader's handler: a failed search through the index drops it (the
// caller then scans).
sqlite::FaultHandler read_fault_handler(const std::weak_ptr<State>& weak);

// While the index file is attached and prepared, every error is the index
// file's: none is a sign of a damaged tervo.db.
sqlite::FaultHandler index_file_handler();

}  // namespace tervo::search_index
