/*
 * Keeps the ordered list of items waiting to be pasted and announces its changes. Each edit is a
 * lambda that reaches commit: it runs under the stack's mutex and reports whether it altered
 * anything; if so the version rises, a snapshot is taken, and the listeners get that snapshot once
 * the mutex is free. Item ids may repeat, so edits aimed at one entry go by slot id, while
 * drop_item and toggle_collection go by item id. The copying side enters through captured and
 * skipped, which act only while the stack is open and collecting.
 */
#include "core/src/paste/paste_stack.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/log.h"

namespace tervo::paste_stack {

namespace {

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

json::Value unsigned_value(std::uint64_t v) { return json::Value(static_cast<unsigned long long>(v)); }

}  // namespace

json::Value PasteStackState::to_json() const {
  json::Array list;
  list.reserve(entries.size());
  for (const auto& e : entries) {
    json::Object entry;
    entry.set("slotId", json::Value(e.slot_id));
    entry.set("itemId", json::Value(e.item_id));
    entry.set("pasted", json::Value(e.pasted));
    list.push_back(json::Value(std::move(entry)));
  }
  json::Object out;
  out.set("open", json::Value(open));
  out.set("collecting", json::Value(collecting));
  out.set("entries", json::Value(std::move(list)));
  out.set("nextSlotId", text_or_null(next_slot_id));
  out.set("cap", unsigned_value(cap));
  out.set("openOnSlotId", text_or_null(open_on_slot_id));
  out.set("version", unsigned_value(version));
  return json::Value(std::move(out));
}

std::string_view wire_text(NotAddedReason reason) {
  switch (reason) {
    case NotAddedReason::Blocklist:
      return "blocklist";
    case NotAddedReason::Confidential:
      return "confidential";
    case NotAddedReason::Transient:
      return "transient";
    case NotAddedReason::Cap:
      return "cap";
  }
  return "cap";
}

// Searches through wire_text, so the spellings live in one place. Unknown text gives nothing,
// which makes skipped stay silent.
std::optional<NotAddedReason> not_added_reason(std::string_view text) {
  for (auto reason :
       {NotAddedReason::Blocklist, NotAddedReason::Confidential, NotAddedReason::Transient, NotAddedReason::Cap}) {
    if (wire_text(reason) == text) return reason;
  }
  return std::nullopt;
}

std::string_view log_text(AddOutcome outcome) { return outcome == AddOutcome::Added ? "Added" : "Full"; }
std::string_view wire_text(AddOutcome outcome) { return outcome == AddOutcome::Added ? "added" : "full"; }

json::Value Load::to_json() const {
  json::Object out;
  if (const auto* added = std::get_if<Added>(&value)) {
    out.set("kind", json::Value("added"));
    out.set("added", unsigned_value(added->added));
    out.set("wanted", unsigned_value(added->wanted));
    out.set("rest", json::Value(added->rest));
  } else if (const auto* removed = std::get_if<Removed>(&value)) {
    out.set("kind", json::Value("removed"));
    out.set("removed", unsigned_value(removed->removed));
  } else if (std::holds_alternative<Full>(value)) {
    out.set("kind", json::Value("full"));
  } else {
    out.set("kind", json::Value("empty"));
  }
  return json::Value(std::move(out));
}

std::string Load::debug_text() const {
  if (const auto* added = std::get_if<Added>(&value)) {
    return fmt::format("Added {{ added: {}, wanted: {}, rest: {} }}", added->added, added->wanted, added->rest);
  }
  if (const auto* removed = std::get_if<Removed>(&value)) {
    return fmt::format("Removed {{ removed: {} }}", removed->removed);
  }
  return std::holds_alternative<Full>(value) ? "Full" : "Empty";
}

// ---- Stack ----

std::string Stack::push(std::string_view item_id) {
  // The flag outlives clear and the removals, so it is dropped here, at the next push onto an
  // empty or one-entry stack.
  if (entries.size() <= 1) reversed = false;
  // The counter only rises, so a removed entry's slot id is not handed out again; the first is
  // "1".
  ++slot_counter;
  Entry entry{std::to_string(slot_counter), std::string(item_id), false};
  std::string slot = entry.slot_id;
  if (reversed) {
    entries.insert(entries.begin(), std::move(entry));
  } else {
    entries.push_back(std::move(entry));
  }
  return slot;
}

PasteStackState Stack::snapshot() const {
  PasteStackState state;
  state.open = open;
  state.collecting = collecting;
  state.entries = entries;
  // Next means the first unpasted entry in list order, not the oldest: with [a pasted, b, c] it is
  // b, and after a reverse it is c.
  auto next = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.pasted; });
  if (next != entries.end()) state.next_slot_id = next->slot_id;
  // The remembered slot may since have been removed or cleared away; those edits do not reset it,
  // so it is passed on only while an entry still carries it.
  if (open_on_slot_id &&
      std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.slot_id == *open_on_slot_id; })) {
    state.open_on_slot_id = open_on_slot_id;
  }
  state.version = version;
  return state;
}

// ---- the service ----

void PasteStackService::add_listener(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void PasteStackService::notify(const Event& event) {
  std::vector<Listener> listeners;
  {
    // The list is copied so that listeners run without this lock: one may call add_listener
    // without a deadlock, and the newcomer hears from the next event on.
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(event);
}

PasteStackState PasteStackService::snapshot() const {
  std::lock_guard lock(mutex_);
  return stack_.snapshot();
}

// `edit` must not call back into the service, since the mutex is not recursive, and may return
// false only if it left the stack untouched, since nothing is rolled back. Two threads may
// announce in either order; the version tells which state is newer.
std::optional<PasteStackState> PasteStackService::commit(const std::function<bool(Stack&)>& edit) {
  std::optional<PasteStackState> state;
  {
    std::lock_guard lock(mutex_);
    if (!edit(stack_)) return std::nullopt;
    ++stack_.version;
    state = stack_.snapshot();
  }
  notify(Event(*state));
  return state;
}

bool PasteStackService::change(const std::function<bool(Stack&)>& edit) { return commit(edit).has_value(); }

std::optional<PasteStackState> PasteStackService::apply_open(bool open) {
  return commit([open](Stack& stack) {
    if (stack.open == open) return false;
    stack.open = open;
    stack.collecting = open;
    if (!open) stack.open_on_slot_id.reset();
    return true;
  });
}

bool PasteStackService::is_open() const {
  std::lock_guard lock(mutex_);
  return stack_.open;
}

std::optional<std::string> PasteStackService::chord_key() const {
  std::lock_guard lock(chord_mutex_);
  return chord_key_;
}

void PasteStackService::set_chord_key(std::optional<std::string> key) {
  std::lock_guard lock(chord_mutex_);
  chord_key_ = std::move(key);
}

void PasteStackService::set_collecting(bool on) {
  change([on](Stack& stack) {
    if (!stack.open || stack.collecting == on) return false;
    stack.collecting = on;
    return true;
  });
}

bool PasteStackService::remove(std::string_view slot_id) {
  return change([slot_id](Stack& stack) {
    auto it =
        std::find_if(stack.entries.begin(), stack.entries.end(), [&](const Entry& e) { return e.slot_id == slot_id; });
    if (it == stack.entries.end()) return false;
    stack.entries.erase(it);
    return true;
  });
}

// The slots are marked in one edit, so a batch gives one version step and one announcement.
// Unknown and already pasted slots are skipped.
bool PasteStackService::mark_all_pasted(std::span<const std::string> slot_ids) {
  return change([slot_ids](Stack& stack) {
    bool changed = false;
    for (const auto& slot : slot_ids) {
      auto it =
          std::find_if(stack.entries.begin(), stack.entries.end(), [&](const Entry& e) { return e.slot_id == slot; });
      if (it != stack.entries.end() && !it->pasted) {
        it->pasted = true;
        changed = true;
      }
    }
    return changed;
  });
}

// Toggling the flag along with the order keeps later pushes on the newest side: [a, b, c] becomes
// [c, b, a], a push of d gives [d, c, b, a], and a second reverse gives [a, b, c, d].
bool PasteStackService::reverse() {
  return change([](Stack& stack) {
    if (stack.entries.size() < 2) return false;
    std::reverse(stack.entries.begin(), stack.entries.end());
    stack.reversed = !stack.reversed;
    return true;
  });
}

bool PasteStackService::move(std::string_view slot_id, std::uint64_t index) {
  return change([slot_id, index](Stack& stack) {
    auto it =
        std::find_if(stack.entries.begin(), stack.entries.end(), [&](const Entry& e) { return e.slot_id == slot_id; });
    if (it == stack.entries.end()) return false;
    const std::size_t from = static_cast<std::size_t>(it - stack.entries.begin());
    // `index` is the entry's final position, clamped to the last one; the size is at least 1 here
    // because the slot was found. Moving a to 2 in [a, b, c, d] first erases it, leaving [b, c,
    // d], then inserts at 2, giving [b, c, a, d].
    const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(index, stack.entries.size() - 1));
    if (from == to) return false;
    Entry moved = std::move(*it);
    stack.entries.erase(it);
    stack.entries.insert(stack.entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return true;
  });
}

bool PasteStackService::clear() {
  return change([](Stack& stack) {
    if (stack.entries.empty()) return false;
    stack.entries.clear();
    return true;
  });
}

bool PasteStackService::start_over() {
  return change([](Stack& stack) {
    bool changed = false;
    for (auto& entry : stack.entries) {
      if (entry.pasted) {
        entry.pasted = false;
        changed = true;
      }
    }
    return changed;
  });
}

AddOutcome PasteStackService::add(std::string_view item_id) {
  AddOutcome outcome = AddOutcome::Full;
  change([&](Stack& stack) {
    if (stack.entries.size() >= kCap) return false;
    std::string slot = stack.push(item_id);
    if (!stack.open) stack.open_on_slot_id = std::move(slot);
    outcome = AddOutcome::Added;
    return true;
  });
  LOG_INFO(kLogTarget, "paste_stack.added outcome={}", log_text(outcome));
  return outcome;
}

// Entries are matched one for one, so repeats count. With the collection [a, a, b] and the stack
// [a, x], one a is covered while a and b are missing, so both are pushed: added 2, wanted 2, rest
// true. A second call finds nothing missing and removes the three entries of a and b, leaving x.
Load PasteStackService::toggle_collection(std::span<const std::string> collection_ids) {
  Load load{Load::Empty{}};
  change([&](Stack& stack) {
    const std::size_t n = collection_ids.size();
    const std::size_t m = stack.entries.size();
    if (n == 0) return false;
    // The keys point into the entries' own strings, so the map must not be read after a push or
    // erase; `missing` points into the caller's ids and stays valid.
    std::map<std::string_view, std::size_t> counts;
    for (const auto& entry : stack.entries) ++counts[entry.item_id];
    std::vector<std::string_view> missing;
    for (const auto& id : collection_ids) {
      auto it = counts.find(id);
      if (it != counts.end() && it->second > 0) {
        --it->second;
      } else {
        missing.push_back(id);
      }
    }
    const std::set<std::string_view> members(collection_ids.begin(), collection_ids.end());
    auto belongs = [&](const Entry& e) { return members.contains(e.item_id); };
    const bool all_belong = std::all_of(stack.entries.begin(), stack.entries.end(), belongs);
    // The second case lets a collection too big for the stack be toggled off: on an empty stack,
    // 150 distinct clips first add 100, and the next call, still missing 50, takes those 100 out
    // instead of answering Full.
    const bool remove = missing.empty() || (m >= kCap && all_belong);
    if (remove) {
      std::erase_if(stack.entries, belongs);
      load.value = Load::Removed{m - stack.entries.size()};
      return true;
    }
    if (m >= kCap) {
      load.value = Load::Full{};
      return false;
    }
    const std::size_t room = kCap - m;
    // With 98 entries and 5 missing, room is 2: two are pushed and the answer is added 2, wanted
    // 5. While the stack is reversed each push goes in front, so the clips land in opposite order.
    const std::size_t count = std::min(room, missing.size());
    for (std::size_t i = 0; i < count; ++i) stack.push(missing[i]);
    load.value = Load::Added{count, missing.size(), missing.size() < n};
    return true;
  });
  LOG_INFO(kLogTarget, "paste_stack.loaded load={}", load.debug_text());
  return load;
}

void PasteStackService::drop_item(std::string_view item_id) {
  const bool dropped = change([item_id](Stack& stack) {
    return std::erase_if(stack.entries, [&](const Entry& e) { return e.item_id == item_id; }) > 0;
  });
  // The level is tested first because the entry count costs another lock and a full copy of the
  // stack. Being read after the edit, it can already include a later change.
  if (dropped && log::enabled(log::Level::Info, kLogTarget)) {
    LOG_INFO(kLogTarget, "paste_stack.dropped item={} entries={}", log::quote_value(item_id),
             snapshot().entries.size());
  }
}

void PasteStackService::captured(std::string_view item_id) {
  bool full = false;
  std::size_t entries = 0;
  const bool joined = change([&](Stack& stack) {
    if (!stack.open || !stack.collecting) return false;
    if (stack.entries.size() >= kCap) {
      full = true;
      return false;
    }
    stack.push(item_id);
    entries = stack.entries.size();
    return true;
  });
  if (joined) LOG_INFO(kLogTarget, "paste_stack.joined entries={}", entries);
  // A refused copy leaves the stack as it was, so change announces nothing and the cap has to be
  // reported here, after the mutex is released.
  if (full) notify(Event(NotAddedReason::Cap));
}

void PasteStackService::skipped(std::string_view reason) {
  auto why = not_added_reason(reason);
  if (!why) return;
  bool collecting = false;
  {
    std::lock_guard lock(mutex_);
    collecting = stack_.open && stack_.collecting;
  }
  if (collecting) notify(Event(*why));
}

}  // namespace tervo::paste_stack
