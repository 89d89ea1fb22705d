// The paste stack's service: the ordered entries with their open,
// collecting and reversed flags under one lock, the version that every
// change increments, and the listeners told of each change (the whole new
// state) or of a copy that did not join, with no lock held. Also the press
// line its presses queue on, and the join of copies made while it collects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/capture/copy_links.h"
#include "core/src/paste/press_line.h"

namespace tervo::paste_stack {

inline constexpr const char* kLogTarget = "tervo_lib::paste_stack";
// The most entries the stack accepts.
inline constexpr std::uint64_t kCap = 100;
// The longest item or collection id the stack commands accept, in bytes.
inline constexpr std::size_t kMaxIdBytes = 128;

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

// Why a copy made while the stack collects did not join it.
enum class NotAddedReason { Blocklist, Confidential, Transient, Cap };
// "blocklist", "confidential", "transient", "cap".
std::string_view wire_text(NotAddedReason reason);
std::optional<NotAddedReason> not_added_reason(std::string_view text);

// What the listeners hear: a new state, or a copy that did not join.
using Event = std::variant<PasteStackState, NotAddedReason>;

struct Stack {
  std::vector<Entry> entries;
  std::uint64_t slot_counter = 0;
  std::optional<std::string> open_on_slot_id;
  std::uint64_t version = 0;
  bool open = false;
  bool collecting = false;
  // New entries go in front while set (after the user reversed the stack).
  bool reversed = false;

  // Adds an entry for the item (in front while reversed, which a stack of at
  // most one entry forgets first) and gives its new slot id. Checks neither
  // the cap nor the version: the caller does.
  std::string push(std::string_view item_id);
  // Called with the service's lock held.
  PasteStackState snapshot() const;
};

enum class AddOutcome { Added, Full };
// "Added" / "Full" in log lines; "added" / "full" as answers.
std::string_view log_text(AddOutcome outcome);
std::string_view wire_text(AddOutcome outcome);

// The answer of loading a collection into the stack (or taking it out).
struct Load {
  struct Added {
    std::uint64_t added = 0;
    std::uint64_t wanted = 0;
    bool rest = false;
  };
  struct Removed {
    std::uint64_t removed = 0;
  };
  struct Full {};
  struct Empty {};
  std::variant<Added, Removed, Full, Empty> value;

  // {"kind":"added","added","wanted","rest"}, {"kind":"removed","removed"},
  // {"kind":"full"}, {"kind":"empty"}.
  json::Value to_json() const;
  // "Added { added: 2, wanted: 5, rest: false }", "Removed { removed: 3 }", "Full", "Empty".
  std::string debug_text() const;
};

class PasteStackService final : public CopyStackLink {
 public:
  using Listener = std::function<void(const Event&)>;

  void add_listener(Listener listener);
  // Calls every listener with the event, in order; never under the stack's lock.
  void notify(const Event& event);
  PasteStackState snapshot() const;

  // While the stack is open and `on` differs from the collecting flag: sets
  // it and announces the new state. Otherwise nothing changes.
  void set_collecting(bool on);

  // One change of the stack: `edit` runs under the lock and says whether it
  // changed anything; a change increments the version and is announced once
  // after the lock is released. Answers whether it changed.
  bool change(const std::function<bool(Stack&)>& edit);

  // Opening (sets open and collecting) or closing (clears both and the
  // open-on slot); the state when that changed the stack, announced.
  std::optional<PasteStackState> apply_open(bool open);

  // Whether the stack is open, read under its lock.
  bool is_open() const;

  // The entry edits; each announces a change, and only a change.
  bool remove(std::string_view slot_id);
  bool mark_all_pasted(std::span<const std::string> slot_ids);
  bool reverse();
  bool move(std::string_view slot_id, std::uint64_t index);
  bool clear();
  bool start_over();

  // One item added from the History window: "full" at the cap; otherwise
  // pushed, and remembered as the slot to show first while the stack is
  // closed. Logs "paste_stack.added".
  AddOutcome add(std::string_view item_id);
  // A collection's clips (in position order) loaded into the stack or taken
  // out again. Logs "paste_stack.loaded".
  Load toggle_collection(std::span<const std::string> collection_ids);
  // Every entry of a deleted item dropped: announced and logged
  // ("paste_stack.dropped") when there was one.
  void drop_item(std::string_view item_id);

  // The collecting join of a copy (CopyStackLink).
  void captured(std::string_view item_id) override;
  void skipped(std::string_view reason) override;

  // The line every press of this stack queues on.
  const std::shared_ptr<PressLine>& line() const { return line_; }

  // The paste-next chord as the shortcut registry last bound it: whether it
  // is held down now, and the name of its key (none while unbound).
  std::atomic<bool> chord_held{false};
  std::optional<std::string> chord_key() const;
  void set_chord_key(std::optional<std::string> key);

 private:
  // A change made and snapshotted under one holding of the lock, then announced.
  std::optional<PasteStackState> commit(const std::function<bool(Stack&)>& edit);

  mutable std::mutex chord_mutex_;
  std::optional<std::string> chord_key_;
  mutable std::mutex mutex_;
  Stack stack_;
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  std::shared_ptr<PressLine> line_ = std::make_shared<PressLine>();
};

}  // namespace tervo::paste_stack
