// Saving the paste stack as a collection, in two steps: the save plan tells
// what a save into a new or into each existing collection would do and
// carries a token that fingerprints the stack and every collection entry;
// the save writes the stack into the chosen collection in one transaction
// after checking that the token still matches. Also the blocking bodies of
// the two commands, which read the stack through its snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/database/sqlite.h"
#include "core/src/history/backend.h"
#include "core/src/history/collections.h"
#include "core/src/history/dto.h"
#include "core/src/settings/settings.h"
#include "core/src/util/host_error.h"

namespace tervo::collections {

// How many distinct stack items filed in collection `from` a save would move.
struct SaveMove {
  std::string from;
  std::int64_t rows = 0;

  json::Value to_json() const;
  friend bool operator==(const SaveMove&, const SaveMove&) = default;
};

// The items of a collection that a save in update mode would take out of it.
struct Leaving {
  std::int64_t rows = 0;
  std::optional<std::int64_t> past_auto_purge;  // null while auto-purge is off
  std::optional<std::int64_t> secrets;          // null while purge on quit is off

  json::Value to_json() const;
  friend bool operator==(const Leaving&, const Leaving&) = default;
};

// One existing collection as a destination.
struct SaveTarget {
  std::string collection_id;
  Mode mode = Mode::Add;
  std::optional<Leaving> leaving;  // update mode only
  std::vector<SaveMove> moving;
  bool unchanged = false;  // update mode: the entries equal the stack ids exactly
  bool over_cap = false;   // update mode: more than 100 entries

  json::Value to_json() const;
  friend bool operator==(const SaveTarget&, const SaveTarget&) = default;
};

// {"token", "newCollection": {"moving"}, "collections"}.
struct SavePlan {
  std::string token;
  std::vector<SaveMove> new_collection_moving;
  std::vector<SaveTarget> collections;

  json::Value to_json() const;
  friend bool operator==(const SavePlan&, const SavePlan&) = default;
};

// The `destination` argument of the save: {"kind": "new", "name"} or
// {"kind": "existing", "collectionId"}.
struct NewCollection {
  std::string name;
  friend bool operator==(const NewCollection&, const NewCollection&) = default;
};
struct ExistingCollection {
  std::string collection_id;
  friend bool operator==(const ExistingCollection&, const ExistingCollection&) = default;
};
struct SaveDestination {
  std::variant<NewCollection, ExistingCollection> target;

  static std::expected<SaveDestination, std::string> from_json(const json::Value& value);
  friend bool operator==(const SaveDestination&, const SaveDestination&) = default;
};

inline constexpr std::size_t kStackCap = 100;

// Emits a named event with a JSON payload to every window.
using Emit = backend::AppEvents::Emit;

// The plan, read on reader 1 inside one read transaction that is rolled back.
std::expected<SavePlan, HostError> save_plan(const backend::Backend& backend, std::span<const std::string> stack_ids,
                                             std::optional<std::int64_t> cutoff, bool purge_on_quit);

// The save, on the write connection; after the commit it emits
// "collections:changed" with every collection, then announces each item
// whose collection changed, with no lock held.
std::expected<dto::CollectionDto, HostError> save(const backend::Backend& backend, const Emit& emit,
                                                  const SaveDestination& destination, std::string_view token,
                                                  std::span<const std::string> stack_ids);

// For each collection of `all` (in order, `leave_out` skipped), the number of
// filings into it, when at least one.
std::vector<SaveMove> moves(const Filings& filings, std::optional<std::string_view> leave_out,
                            std::span<const dto::CollectionDto> all);

std::expected<Leaving, HostError> leaving(sqlite::Connection& conn, std::string_view collection_id,
                                          std::span<const std::string> distinct_ids, std::int64_t now,
                                          std::optional<std::int64_t> cutoff, bool purge_on_quit);

// The number of items the filter selects (listing form, at `now`) whose id
// is not among `excluded`.
std::expected<std::int64_t, HostError> count_leaving(sqlite::Connection& conn, const dto::HistoryQueryDto& filter,
                                                     std::span<const std::string> excluded, std::int64_t now);

// ---- The command bodies ----

// The paste stack as the save reads it: one snapshot of its entries' item
// ids in stack order, taken under the stack's own lock.
using StackSnapshot = std::function<std::vector<std::string>()>;

// The auto-purge cut-off for a value of `privacy.autoPurgeDays`: for an
// integer, the days held to 1..36500 before `now_ms` (read as 0 before the
// epoch), saturating; nothing for any other value.
std::optional<std::int64_t> auto_purge_cutoff(const json::Value& days, std::int64_t now_ms);

// paste_stack_save_plan.
std::expected<SavePlan, HostError> paste_stack_save_plan(const settings::SettingsStore& settings,
                                                         const StackSnapshot& stack, const backend::Backend& backend,
                                                         std::int64_t now_ms);
// paste_stack_save: the argument checks (token, then the destination), a
// fresh snapshot, the save, and the "paste_stack.saved" log line.
std::expected<dto::CollectionDto, HostError> paste_stack_save(const backend::Backend& backend, const Emit& emit,
                                                              const StackSnapshot& stack, SaveDestination destination,
                                                              std::string_view token);

}  // namespace tervo::collections
