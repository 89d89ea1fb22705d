// The index's background pass, for the index's own modules: the check of a
// complete index against the items, the replacement of a damaged or
// disagreeing one, and the build that fills an empty index on a connection
// of its own while the write connection's triggers journal (see the
// source).
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "core/src/database/db.h"
#include "core/src/database/search_index_state.h"
#include "core/src/database/sqlite.h"

namespace tervo::search_index {

// Runs `work` on the write connection with its lock held; false when the
// connection is gone or a stop was asked (then `work` does not run).
using WithWrite = std::function<bool(const std::function<void(sqlite::Connection&)>&)>;

// The WithWrite of the write connection `weak`, ending at `stop`.
WithWrite locking(std::weak_ptr<db::SharedConnection> weak, std::stop_token stop = {});

// The pass: a replacement when one is wanted, else the file's integrity and
// the checksum when a check is wanted, then the rebuild of an index that is
// not complete; then searches use the index. False when the connection went
// away or the index had to be turned off.
// While a bulk delete holds the index back, a pass that is already running
// stops before its next round (`held_back` says so) and leaves what it wanted
// for the pass that the hold's end starts.
bool run_pass(const std::shared_ptr<State>& state, const WithWrite& with_write, const std::stop_token& stop = {},
              bool* held_back = nullptr);

// Every reader of the program detaches the index, closing its handles on
// the file (a removed file then gives its space back); each attaches the
// file again at its first search once the index is in use.
void let_go(const std::shared_ptr<State>& state);

// No index for the rest of the run: the triggers go, every connection lets
// go of the file and it is removed. Searches scan.
void turn_off_for_run(const std::shared_ptr<State>& state, const WithWrite& with_write);

// Starts the background pass of the index, unless one runs, the passes are
// deferred or held back, or there is no write connection.
void spawn_pass(const std::shared_ptr<State>& state);

}  // namespace tervo::search_index
