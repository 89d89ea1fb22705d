// The paste stack's service: the ordered entries with their open,
// collecting and newest-first flags under one lock, the version that every
// change increments, and the listeners told the whole new state after each
// change, with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tervo::paste_stack {

// The most entries the stack accepts.
inline constexpr std::uint64_t kCap = 100;

struct Entry {
  std::string slot_id;  // decimal text of the slot counter
  std::string item_id;
  bool pasted = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The state as the pages see it:
// {"open","collecting","entries","nextSlotId","cap","openOnSlotId","version"}.
struct PasteStackState {
  bool open = false;
  bool collecting = false;
  std::vector<Entry> entries;
  std::optional<std::string> next_slot_id;
  std::uint64_t cap = kCap;
  std::optional<std::string> open_on_slot_id;
  std::uint64_t version = 0;
  json::Value to_json() const;
  friend bool operator==(const PasteStackState&, const PasteStackState&) = default;
};

struct Stack {
  std::vector<Entry> entries;
  std::uint64_t slot_counter = 0;
  std::optional<std::string> open_on_slot_id;
  std::uint64_t version = 0;
  bool open = false;
  bool collecting = false;
  bool newest_first = false;

  // Called with the service's lock held.
  PasteStackState snapshot() const;
};

class PasteStackService {
 public:
  using Listener = std::function<void(const PasteStackState&)>;

  void add_listener(Listener listener);
  // Calls every listener with `state`; never under the stack's lock.
  void notify(const PasteStackState& state);
  PasteStackState snapshot() const;

  // While the stack is open and `on` differs from the collecting flag: sets
  // it and announces the new state. Otherwise nothing changes.
  void set_collecting(bool on);

  // One change of the stack: `edit` runs under the lock and says whether it
  // changed anything; a change increments the version and is announced once
  // after the lock is released.
  void change(const std::function<bool(Stack&)>& edit);

  // Whether the stack is open, read under its lock.
  bool is_open() const;

  // The paste-next chord as the shortcut registry last bound it: whether it
  // is held down now, and the name of its key (none while unbound).
  std::atomic<bool> chord_held{false};
  std::optional<std::string> chord_key() const;
  void set_chord_key(std::optional<std::string> key);

 private:
  mutable std::mutex chord_mutex_;
  std::optional<std::string> chord_key_;
  mutable std::mutex mutex_;
  Stack stack_;
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace tervo::paste_stack
