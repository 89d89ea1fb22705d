#include "core/src/paste/paste_stack.h"

#include <algorithm>

namespace tervo::paste_stack {

json::Value PasteStackState::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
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
  out.set("cap", json::Value(static_cast<unsigned long long>(cap)));
  out.set("openOnSlotId", text_or_null(open_on_slot_id));
  out.set("version", json::Value(static_cast<unsigned long long>(version)));
  return json::Value(std::move(out));
}

PasteStackState Stack::snapshot() const {
  PasteStackState state;
  state.open = open;
  state.collecting = collecting;
  state.entries = entries;
  auto next = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.pasted; });
  if (next != entries.end()) state.next_slot_id = next->slot_id;
  if (open_on_slot_id &&
      std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.slot_id == *open_on_slot_id; })) {
    state.open_on_slot_id = open_on_slot_id;
  }
  state.version = version;
  return state;
}

void PasteStackService::add_listener(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void PasteStackService::notify(const PasteStackState& state) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(state);
}

PasteStackState PasteStackService::snapshot() const {
  std::lock_guard lock(mutex_);
  return stack_.snapshot();
}

void PasteStackService::change(const std::function<bool(Stack&)>& edit) {
  std::optional<PasteStackState> state;
  {
    std::lock_guard lock(mutex_);
    if (!edit(stack_)) return;
    ++stack_.version;
    state = stack_.snapshot();
  }
  notify(*state);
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

}  // namespace tervo::paste_stack
