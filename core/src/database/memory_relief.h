// Memory that the history's connections hold after the user has looked
// through the history, handed back once nobody has read it for a while.
//
// A reader maps the database file, so every page a search or a long list
// touched stays part of this process's memory for as long as the mapping
// lives (the pages themselves stay in the system's file cache). Once a
// connection has not been used for a whole period, its mapping is dropped
// (the next read maps the file again, from the file cache), its page cache
// is emptied, and the allocator gives its free pages back to the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/src/database/db.h"

namespace tervo::background {
class Passes;
}

namespace tervo::db {

class MemoryRelief {
 public:
  explicit MemoryRelief(const Db& db);

  // One look at the connections, made once per period: a connection used
  // since the last look is left alone and noted; one used before that, and
  // not since, gives back what it holds, unless it is busy right now (it is
  // never waited for). The content engine's kept scans of long texts are
  // dropped the same way. True when anything was given back.
  bool tick();

 private:
  struct Watched {
    ConnectionRef conn;
    std::uint64_t seen = 0;
    bool holding = false;  // used since it last gave back
  };
  std::vector<Watched> watched_;
};

// Drops the connection's file mapping (it maps again on its next read) and
// empties its page cache; the caller holds the connection's mutex.
void release_connection_memory(sqlite::Connection& conn);

// Looks at the connections every `period` on a background pass until the
// passes stop; false when the pass could not start.
bool start_memory_relief(const Db& db, background::Passes& passes,
                         std::chrono::milliseconds period = std::chrono::seconds(20));

}  // namespace tervo::db
