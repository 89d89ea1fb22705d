// The shared state of one search index file, for the index's own modules
// (search_index_*.cpp): what its triggers do and whether searches use it,
// what the background pass is asked to do, and the registry that finds the
// state of a connection's attached index.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/background.h"

struct sqlite3;

namespace tervo::search_index {

inline constexpr const char* kSearchIndexLog = "tervo_lib::search_index";
// The rebuild's progress once every row is built.
inline constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();

using Clock = std::chrono::steady_clock;

// What the write connection's triggers do, and with it whether searches may
// use the index. One at a time; a change of what the triggers do is made
// with the write connection's lock held.
enum class Mode : std::uint8_t {
  Off,         // the triggers do nothing and searches scan: no index this
               // run, or dropped or set aside until its replacement
  Kept,        // the triggers keep the index; searches scan until a check or
               // a build has vouched for it
  Journaling,  // the triggers journal each change instead (a build, or a
               // journaled delete until the pass after it applied the
               // journal); searches scan
  InUse,       // the triggers keep the index and searches use it
};

// What the next background pass is asked to do; a replacement makes a
// check needless.
enum class Want : std::uint8_t { Nothing, Check, Replace };

// Whether a background pass runs.
enum class Pass : std::uint8_t {
  Idle,
  Deferred,  // until launch, a pass that is wanted waits: nothing reads the
             // history before capture is live
  Running,
};

struct State {
  std::filesystem::path dir;
  std::string key;  // the file's name as SQLite reports it
  std::atomic<Mode> mode{Mode::Off};
  // The triggers stand still while a failed write runs once more without
  // them (on the write connection only).
  std::atomic<bool> suspended{false};
  std::atomic<std::uint64_t> generation{0};  // bumped when the file is replaced
  std::mutex mutex;                          // guards what follows
  Want want = Want::Nothing;
  Pass pass = Pass::Idle;
  // Deletes under way that set the index aside: the rebuild waits for them,
  // so that it never indexes a row that is about to go.
  int held = 0;
  // Deletes under way whose index work is journaled (see Journaled): the
  // journal is applied once the last of them ends.
  int journaled = 0;
  std::weak_ptr<background::Passes> passes;   // runs the pass once launched
  std::weak_ptr<db::SharedConnection> write;  // set by start; none for ensure
  std::map<sqlite3*, std::uint64_t> readers;  // the generation each reader attached
  // The program's readers, which let go of the index's file (see let_go);
  // none for ensure.
  std::vector<std::weak_ptr<db::SharedConnection>> reader_refs;

  // The triggers act (they keep the index or journal for it).
  bool live() const { return mode.load() != Mode::Off; }
  // From one mode to another, unless the mode changed meanwhile (a drop on
  // another connection): true when it moved.
  bool move(Mode from, Mode to) { return mode.compare_exchange_strong(from, to); }
  // Asks the next pass for at least `what`; the caller holds `mutex`.
  void ask(Want what) {
    if (what > want) want = what;
  }
};

// Every open index by file name; a state lives as long as its write
// connection (which holds it through tervo_search_live) or a pass.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<State>> states;
};

Registry& registry();

std::filesystem::path index_path(const std::filesystem::path& data_dir);
// The file attached as `search` to the connection, as SQLite names it; empty
// when none is.
std::string attached_name(sqlite::Connection& conn);
// A reader's generation once it let go of the index's file.
inline constexpr std::uint64_t kLetGo = std::numeric_limits<std::uint64_t>::max();

// The state of the index attached to `conn` (or of a reader that let go of
// it), or nothing.
std::shared_ptr<State> state_of(sqlite::Connection& conn);

}  // namespace tervo::search_index
