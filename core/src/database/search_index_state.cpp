/*
 * Finds the state that the index's modules share for one file, through a process-wide map keyed by
 * the name SQLite reports for the file.
 */
#include "core/src/database/search_index_state.h"

#include <sqlite3.h>

#include "core/src/database/search_index.h"

namespace tervo::search_index {

Registry& registry() {
  static Registry r;
  return r;
}

std::filesystem::path index_path(const std::filesystem::path& data_dir) { return data_dir / FILE_NAME; }

std::string attached_name(sqlite::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "search");
  return name ? std::string(name) : std::string();
}

std::shared_ptr<State> state_of(sqlite::Connection& conn) {
  const std::string key = attached_name(conn);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (key.empty()) {
    // A reader that let go of the file.
    for (const auto& [name, weak] : r.states) {
      auto state = weak.lock();
      if (!state) continue;
      // Lock order: the registry's mutex, then a state's; taking them the other way round
      // elsewhere could deadlock.
      std::lock_guard state_lock(state->mutex);
      if (state->readers.contains(conn.handle())) return state;
    }
    return nullptr;
  }
  auto it = r.states.find(key);
  // find, not [], so that an unknown name adds no entry; an expired state gives null.
  return it == r.states.end() ? nullptr : it->second.lock();
}

}  // namespace tervo::search_index
