/*
 * Files the stack's items into a collection in two steps: save_plan reports what each possible
 * destination would gain or lose, and save carries one of them out. The plan holds a token
 * computed from the stack's ids on the database connection; save computes it again inside its
 * write transaction and refuses when it differs. An item is treated as filed under one collection
 * at a time, so saving can take items from others. The paste_stack_ functions check input and copy
 * the stack's ids before a database lock is taken. Events go out after the commit, with the lock
 * released.
 */
#include "core/src/paste/paste_stack_save.h"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/history/query.h"
#include "core/src/history/storage.h"
#include "core/src/util/json_decode.h"

namespace tervo::collections {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

HostError storage_error(const sqlite::Error& e) { return sqlite::to_host_error(e); }

json::Value optional_int(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(); }

json::Value array_of(const auto& records) {
  json::Array out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.to_json());
  return json::Value(std::move(out));
}

// Clamps at the smallest integer, because signed overflow is undefined in C++; a small `now`
// simply gives a negative cutoff. The test adds to kMin rather than subtracting from `now`, so it
// cannot overflow itself.
std::int64_t saturating_cutoff(std::int64_t now, std::int64_t days) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t span = days * kDayMs;  // days <= 36500: no overflow
  if (now < kMin + span) return kMin;
  return now - span;
}

// Runs one statement with bound text parameters to its end.
std::expected<void, HostError> run(sqlite::Connection& conn, std::string_view sql,
                                   std::initializer_list<std::string_view> params) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  int index = 0;
  for (const auto p : params) {
    // SQLite numbers parameters from 1, hence the increment before use.
    if (auto b = stmt->bind(++index, p); !b) return std::unexpected(storage_error(b.error()));
  }
  if (auto done = stmt->execute(); !done) return std::unexpected(storage_error(done.error()));
  return {};
}

const dto::CollectionDto* find_collection(std::span<const dto::CollectionDto> all, std::string_view id) {
  for (const auto& c : all) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

json::Value SaveMove::to_json() const {
  json::Object out;
  out.set("from", json::Value(from));
  out.set("rows", json::Value(rows));
  return json::Value(std::move(out));
}

json::Value Leaving::to_json() const {
  json::Object out;
  out.set("rows", json::Value(rows));
  out.set("pastAutoPurge", optional_int(past_auto_purge));
  out.set("secrets", optional_int(secrets));
  return json::Value(std::move(out));
}

json::Value SaveTarget::to_json() const {
  json::Object out;
  out.set("collectionId", json::Value(collection_id));
  out.set("mode", json::Value(mode_text(mode)));
  // Filled in by save_plan for Update alone, since only replacing a collection's entries can push
  // items out of it; otherwise null.
  out.set("leaving", leaving ? leaving->to_json() : json::Value());
  out.set("moving", array_of(moving));
  out.set("unchanged", json::Value(unchanged));
  out.set("overCap", json::Value(over_cap));
  return json::Value(std::move(out));
}

json::Value SavePlan::to_json() const {
  json::Object fresh;
  fresh.set("moving", array_of(new_collection_moving));
  json::Object out;
  out.set("token", json::Value(token));
  out.set("newCollection", json::Value(std::move(fresh)));
  out.set("collections", array_of(collections));
  return json::Value(std::move(out));
}

std::expected<SaveDestination, std::string> SaveDestination::from_json(const json::Value& value) {
  // The order matters: index 0 is tested below as "new", and the other index falls through to
  // "existing".
  static constexpr std::array<std::string_view, 2> kKinds = {"new", "existing"};
  auto fields = json_decode::Fields::of(value, "SaveDestination");
  if (!fields) return std::unexpected(fields.error());
  const json::Value* kind = value.find("kind");
  if (kind == nullptr) return std::unexpected(json_decode::missing_field("kind"));
  auto which = json_decode::decode_variant(*kind, kKinds);
  if (!which) return std::unexpected(which.error());
  if (*which == 0) {
    auto name = fields->required<std::string>("name");
    if (!name) return std::unexpected(name.error());
    return SaveDestination{NewCollection{std::move(*name)}};
  }
  auto id = fields->required<std::string>("collectionId");
  if (!id) return std::unexpected(id.error());
  return SaveDestination{ExistingCollection{std::move(*id)}};
}

// Counts are gathered by id but listed in the order of `all`, without the collections that lose
// nothing or that `all` lacks. With a and b filed in X, c in Y and X left out, the answer is one
// move: Y with 1 row.
std::vector<SaveMove> moves(const Filings& filings, std::optional<std::string_view> leave_out,
                            std::span<const dto::CollectionDto> all) {
  std::map<std::string_view, std::int64_t, std::less<>> counts;
  for (const auto& [item, collection] : filings) {
    if (leave_out && collection == *leave_out) continue;
    ++counts[collection];
  }
  std::vector<SaveMove> out;
  for (const auto& c : all) {
    const auto it = counts.find(c.id);
    if (it != counts.end() && it->second > 0) out.push_back({c.id, it->second});
  }
  return out;
}

// Counts the items that match `filter` and are not among the excluded ids. The built filter has to
// be a WHERE clause, because AND is appended straight to it.
std::expected<std::int64_t, HostError> count_leaving(sqlite::Connection& conn, const dto::HistoryQueryDto& filter,
                                                     std::span<const std::string> excluded, std::int64_t now) {
  const auto built = query::build_query_with(filter, false, now, false);
  auto stmt = conn.prepare(fmt::format("SELECT count(*) FROM items {} AND items.id NOT IN ({})", built.filter,
                                       placeholders(excluded.size())));
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  const std::size_t wanted = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt->handle()));
  const std::size_t given = built.filter_params.size() + excluded.size();
  // SQLite reads an unbound parameter as NULL, which would make NOT IN match nothing and turn the
  // count into 0 without an error, so a mismatch is reported before the query runs.
  if (wanted != given) {
    return std::unexpected(HostError::storage(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, wanted)));
  }
  if (auto b = stmt->bind_all(built.filter_params); !b) return std::unexpected(storage_error(b.error()));
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    // The filter's parameters come first in the SQL: with two of them, excluded[0] is bound as
    // number 3.
    if (auto b = stmt->bind(static_cast<int>(built.filter_params.size() + i + 1), excluded[i]); !b) {
      return std::unexpected(storage_error(b.error()));
    }
  }
  // count(*) yields one row even when nothing matches, so the step's row flag needs no test.
  auto row = stmt->step();
  if (!row) return std::unexpected(storage_error(row.error()));
  auto count = stmt->get_int(0);
  if (!count) return std::unexpected(storage_error(count.error()));
  return *count;
}

// Counts what an Update would push out of the collection: the whole, the part captured before the
// cutoff, and the part the "secret" filter finds. An item can be in both parts, so they must not
// be added up. Each narrower filter starts from a fresh copy so that the two conditions do not
// combine.
std::expected<Leaving, HostError> leaving(sqlite::Connection& conn, std::string_view collection_id,
                                          std::span<const std::string> distinct_ids, std::int64_t now,
                                          std::optional<std::int64_t> cutoff, bool purge_on_quit) {
  dto::HistoryQueryDto in_collection;
  in_collection.collections = std::vector<std::string>{std::string(collection_id)};
  Leaving out;
  if (cutoff) {
    auto filter = in_collection;
    filter.captured_before = *cutoff;
    auto n = count_leaving(conn, filter, distinct_ids, now);
    if (!n) return std::unexpected(n.error());
    out.past_auto_purge = *n;
  }
  if (purge_on_quit) {
    auto filter = in_collection;
    filter.has = std::vector<std::string>{"secret"};
    auto n = count_leaving(conn, filter, distinct_ids, now);
    if (!n) return std::unexpected(n.error());
    out.secrets = *n;
  }
  auto rows = count_leaving(conn, in_collection, distinct_ids, now);
  if (!rows) return std::unexpected(rows.error());
  out.rows = *rows;
  return out;
}

std::expected<SavePlan, HostError> save_plan(const backend::Backend& backend, std::span<const std::string> stack_ids,
                                             std::optional<std::int64_t> cutoff, bool purge_on_quit) {
  auto conn = backend.db().reader1->lock();
  const std::int64_t now = backend.clock()();
  // One transaction spans the token and the counts, so they describe the same database state even
  // if a writer commits in between.
  auto tx = sqlite::Transaction::begin(*conn);
  if (!tx) return std::unexpected(storage_error(tx.error()));
  SavePlan plan;
  auto token = save_token(*conn, stack_ids);
  if (!token) return std::unexpected(token.error());
  plan.token = std::move(*token);
  // Filings and leaving counts deal in items, so repeats are dropped for them; the token and
  // `unchanged` are given the full list.
  const auto ids = distinct(stack_ids);
  auto filed = filings(*conn, ids);
  if (!filed) return std::unexpected(filed.error());
  auto all = list(*conn);
  if (!all) return std::unexpected(all.error());
  for (const auto& c : *all) {
    SaveTarget target;
    target.collection_id = c.id;
    target.mode = mode(*filed, c.id);
    if (target.mode == Mode::Update) {
      auto entries = item_ids(*conn, c.id);
      if (!entries) return std::unexpected(entries.error());
      auto gone = leaving(*conn, c.id, ids, now, cutoff, purge_on_quit);
      if (!gone) return std::unexpected(gone.error());
      target.leaving = std::move(*gone);
      // Equal only entry for entry: a collection [a, b] against a stack [b, a] or [a, b, b] counts
      // as changed.
      target.unchanged = std::equal(entries->begin(), entries->end(), stack_ids.begin(), stack_ids.end());
      // The same test makes save refuse an Update.
      target.over_cap = entries->size() > kStackCap;
    }
    target.moving = moves(*filed, c.id, *all);
    plan.collections.push_back(std::move(target));
  }
  plan.new_collection_moving = moves(*filed, std::nullopt, *all);
  tx->rollback();
  return plan;
}

std::expected<dto::CollectionDto, HostError> save(const backend::Backend& backend, const Emit& emit,
                                                  const SaveDestination& destination, std::string_view token,
                                                  std::span<const std::string> stack_ids) {
  std::vector<dto::CollectionDto> all;
  dto::CollectionDto saved;
  std::vector<dto::ClipboardItemDto> changed_items;
  {
    auto conn = backend.db().write->lock();
    const std::int64_t now = backend.clock()();
    const std::string new_id = backend.id_generator()();
    if (stack_ids.empty()) return std::unexpected(HostError::invalid_state("the stack is empty"));
    auto tx = sqlite::Transaction::begin(*conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    auto fresh = save_token(*conn, stack_ids);
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh != token) {
      return std::unexpected(HostError::invalid_state("the stack or its collections changed since the save plan"));
    }
    const auto ids = distinct(stack_ids);
    auto filed = filings(*conn, ids);
    if (!filed) return std::unexpected(filed.error());

    std::string target;
    Mode target_mode = Mode::Add;
    if (const auto* existing = std::get_if<ExistingCollection>(&destination.target)) {
      auto found = exists(*conn, existing->collection_id);
      if (!found) return std::unexpected(found.error());
      if (!*found) {
        return std::unexpected(HostError::not_found(fmt::format("collection {} not found", existing->collection_id)));
      }
      target = existing->collection_id;
      // An existing collection may be appended to or replaced, depending on what `mode` finds in
      // the filings; a new one has no entries to replace and keeps Add.
      target_mode = mode(*filed, target);
    } else {
      auto created = create(*conn, new_id, std::get<NewCollection>(destination.target).name, now);
      if (!created) return std::unexpected(created.error());
      target = created->id;
    }

    // Gathered before the rows are rewritten, from where the items were filed until now. With a
    // already in the target, b in another collection and c unfiled, the list holds b and c. It
    // only decides which items are announced.
    std::vector<std::string> changed;
    for (const auto& id : ids) {
      const auto it = filed->find(id);
      if (it == filed->end() || it->second != target) changed.push_back(id);
    }
    if (target_mode == Mode::Update) {
      auto entries = item_ids(*conn, target);
      if (!entries) return std::unexpected(entries.error());
      // Update replaces the collection with the stack's entries, and a collection longer than the
      // stack can hold would lose the excess; the refusal comes before the first delete.
      if (entries->size() > kStackCap) {
        return std::unexpected(
            HostError::invalid_argument(fmt::format("collection {} holds more clips than the stack can", target)));
      }
      // Items that sit in the target but not on the stack lose their filing below, so they join
      // the list now, while their rows still exist.
      auto stmt = conn->prepare_cached("SELECT DISTINCT item_id FROM item_collections WHERE collection_id = ?");
      if (!stmt) return std::unexpected(storage_error(stmt.error()));
      if (auto b = stmt->bind(1, target); !b) return std::unexpected(storage_error(b.error()));
      const std::set<std::string_view, std::less<>> on_stack(ids.begin(), ids.end());
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(storage_error(row.error()));
        if (!*row) break;
        auto item = stmt->get_text(0);
        if (!item) return std::unexpected(storage_error(item.error()));
        if (!on_stack.contains(*item)) changed.push_back(std::move(*item));
      }
    }
    // Frees the items filed elsewhere by deleting their rows. Items already in the target are
    // skipped: under Add their old entries stay, and the inserts below give them further ones.
    for (const auto& id : ids) {
      const auto it = filed->find(id);
      if (it == filed->end() || it->second == target) continue;
      if (auto done = run(*conn, "DELETE FROM item_collections WHERE item_id = ?", {id}); !done)
        return std::unexpected(done.error());
    }
    // Update empties the target and numbers from 0; Add continues from next_position. If that
    // gives 4, three stack entries take 4, 5 and 6.
    std::int64_t start = 0;
    if (target_mode == Mode::Update) {
      if (auto done = run(*conn, "DELETE FROM item_collections WHERE collection_id = ?", {target}); !done) {
        return std::unexpected(done.error());
      }
    } else {
      auto next = next_position(*conn, target);
      if (!next) return std::unexpected(next.error());
      start = *next;
    }
    // Goes through stack_ids, not the distinct ids, so an item that is twice on the stack gets two
    // rows, in stack order.
    for (std::size_t i = 0; i < stack_ids.size(); ++i) {
      auto inserted = conn->execute(
          "INSERT INTO item_collections (collection_id, position, item_id, assigned_at) VALUES (?, ?, ?, ?)", target,
          start + static_cast<std::int64_t>(i), stack_ids[i], now);
      if (!inserted) return std::unexpected(map_entry_insert_error(inserted.error(), stack_ids[i]));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(storage_error(done.error()));

    // Read after the commit but under the same lock, so that what is returned and announced
    // already reflects the new rows.
    auto listed = list(*conn);
    if (!listed) return std::unexpected(listed.error());
    all = std::move(*listed);
    const auto* found = find_collection(all, target);
    if (found == nullptr)
      return std::unexpected(HostError::internal(fmt::format("saved collection {} missing", target)));
    saved = *found;
    for (const auto& id : changed) {
      auto item = storage::get_list_shape(*conn, id);
      if (!item) return std::unexpected(item.error());
      // An id with no item behind it is passed over instead of failing the save.
      if (*item) changed_items.push_back(std::move(**item));
    }
  }
  json::Array payload;
  payload.reserve(all.size());
  for (const auto& c : all) payload.push_back(c.to_json());
  // The list is sent first, because an updated item may belong to a collection created just now.
  emit("collections:changed", json::Value(std::move(payload)));
  for (const auto& item : changed_items) backend.events().updated(item);
  return saved;
}

// A value that is not an integer means no cutoff. The clamp turns 0 into 1 and keeps the product
// in saturating_cutoff within range, and a negative clock counts as 0. At 864,000,000 (ten days),
// a setting of 3 gives 864,000,000 - 259,200,000 = 604,800,000.
std::optional<std::int64_t> auto_purge_cutoff(const json::Value& days, std::int64_t now_ms) {
  if (!days.is_int()) return std::nullopt;
  const std::int64_t held = std::clamp<std::int64_t>(days.as_int(), 1, 36500);
  return saturating_cutoff(std::max<std::int64_t>(now_ms, 0), held);
}

std::expected<SavePlan, HostError> paste_stack_save_plan(const settings::SettingsStore& settings,
                                                         const StackSnapshot& stack, const backend::Backend& backend,
                                                         std::int64_t now_ms) {
  const auto cutoff = auto_purge_cutoff(settings.get("privacy.autoPurgeDays"), now_ms);
  const json::Value purge = settings.get("privacy.purgeSensitiveOnQuit");
  // Only a boolean true turns this on; a value of another type counts as false.
  const bool purge_on_quit = purge.is_bool() && purge.as_bool();
  // The ids are copied before save_plan takes the reader's lock, so the callback does not run
  // under it.
  const std::vector<std::string> ids = stack();
  return save_plan(backend, ids, cutoff, purge_on_quit);
}

std::expected<dto::CollectionDto, HostError> paste_stack_save(const backend::Backend& backend, const Emit& emit,
                                                              const StackSnapshot& stack, SaveDestination destination,
                                                              std::string_view token) {
  if (auto ok = check_length("id", token.size(), kMaxIdBytes); !ok) return std::unexpected(ok.error());
  if (auto* existing = std::get_if<ExistingCollection>(&destination.target)) {
    if (auto ok = check_length("id", existing->collection_id.size(), kMaxIdBytes); !ok) {
      return std::unexpected(ok.error());
    }
  } else {
    auto& fresh = std::get<NewCollection>(destination.target);
    auto name = normalize_name(fresh.name);
    if (!name) return std::unexpected(name.error());
    // save hands this name to create as it stands, so the normalised form has to be written back.
    fresh.name = std::move(*name);
  }
  const std::vector<std::string> ids = stack();
  auto saved = save(backend, emit, destination, token, ids);
  if (!saved) return saved;
  LOG_INFO("tervo_lib::commands", "paste_stack.saved clips={} rows={}", saved->clip_count, saved->item_count);
  return saved;
}

}  // namespace tervo::collections
