// Internal to the X11 pasteboard: reading the CLIPBOARD selection of
// another owner, on callers' threads, one read at a time under the read
// lock. Each read converts a target through a connection of its own, with a
// deadline per reply and per incremental (INCR) chunk and one for all the
// reads of a change, and within a size limit per reply and per change; an
// incremental reply stops when its owner loses the selection. The reading
// connection hears of every owner change too, so each read knows which
// change's owner answered it: the last notification the server sent before
// it took the read's request. A read that another owner answered after the
// reads of a change began answers none, and so does every later read of
// that change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/include/pasteboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_selection.h"

namespace tervo::platform::x11 {

class SelectionReader {
 public:
  // `changes`: the owner thread's count of the owner changes.
  SelectionReader(Connection connection, const SelectionChanges& changes, PasteboardOptions options);
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Sets up the connection: the reading window and the owner notifications.
  std::expected<void, std::string> start();
  // The window replies come to (the owner does not count them as deliveries).
  Window window() const { return rwin_; }
  // Destroys the reading window.
  void close();

  // The reads of one change begin on this thread; reads_change() ends them.
  void begin_reads();
  Pasteboard::ReadsOfChange reads_change();

  // One read under the read lock, on behalf of a caller: none when a later
  // copy cut the reads of the change it belongs to, before it or during it.
  // `read` calls target_names() and read_target().
  template <class Read>
  auto in_change(Read read) -> decltype(read()) {
    std::lock_guard lock(read_mutex_);
    if (cut()) return std::nullopt;
    auto answer = read();
    if (cut()) return std::nullopt;
    return answer;
  }

  // Within in_change: the target names offered now (the empty list when
  // nobody owns the selection; none when the owner does not answer), and
  // the content of one target (none on refusal, timeout or overflow).
  std::optional<std::vector<std::string>> target_names();
  std::optional<Bytes> read_target(std::string_view name);

 private:
  bool cut() const { return session_open_ && session_cut_ && std::this_thread::get_id() == session_thread_; }

  bool on_reader_event(const XEvent& ev);
  void open_request();
  std::optional<OwnerChange> close_request();
  void take_queued();
  void note_read(const std::optional<OwnerChange>& change);
  bool wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline, XEvent& out);
  Clock::time_point reply_deadline();
  std::optional<Property> convert(Atom target);
  std::size_t read_allowance() const;
  bool next_chunk();
  bool still_owner(std::int64_t change, Window owner);
  std::optional<Property> read_incremental(std::int64_t change, Window owner, std::size_t limit);
  std::optional<Property> read_chunks(std::int64_t change, Window owner, std::size_t limit);

  Connection rd_;
  const SelectionChanges& changes_;
  PasteboardOptions options_;

  std::mutex read_mutex_;
  Window rwin_ = None;
  Atom clipboard_ = None, targets_ = None, incr_ = None, rprop_ = None;
  // The targets of the last change read, and the counter they belong to.
  std::int64_t cached_count_ = 0;
  std::vector<std::string> cached_targets_;
  std::optional<OwnerChange> cached_change_;  // the change cached_targets_ came from
  // Every read of one change shares one deadline, set by its first read
  // (the first since begin_reads()); 0: none set.
  std::int64_t deadline_count_ = 0;
  Clock::time_point change_deadline_;
  std::size_t change_bytes_ = 0;  // what the replies of that change held
  std::uint64_t abandoned_transfers_ = 0;
  int fixes_event_ = 0;
  // The last owner change the reading connection was told of (none before
  // the first), and for the request under way: its serial, and the owner
  // change current when the server took it.
  std::optional<OwnerChange> latest_;
  unsigned long request_ = 0;
  bool request_open_ = false;
  bool request_placed_ = false;
  std::optional<OwnerChange> request_change_;
  // The reads of one change (begin_reads): the thread making them, the
  // change the first saw, whether a later one cut them (every read from
  // then on answers none).
  bool session_open_ = false;
  std::thread::id session_thread_;
  bool session_any_ = false;
  bool session_cut_ = false;
  std::optional<OwnerChange> session_change_;
  std::int64_t session_start_ = 0;
};

}  // namespace tervo::platform::x11
