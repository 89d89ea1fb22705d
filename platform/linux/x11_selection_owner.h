// Internal to the X11 pasteboard: our side of the CLIPBOARD selection. A
// dedicated thread with its own connection owns the selection (and PRIMARY
// when asked), answers requests for every target it offers (TARGETS,
// TIMESTAMP, large ones incrementally; MULTIPLE is refused), notes which
// clients were given content, and counts every change of the selection's
// owner, ours included, waking the change waiters (all but for our own
// clear, which the write after it follows). Calls from other threads run
// there as jobs and wait for their answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/include/pasteboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_selection.h"

namespace tervo::platform::x11 {

class SelectionOwner {
 public:
  // What a write offers: each target's name with its content.
  using Targets = std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>>;

  // `chunk_bytes`: replies larger than this are sent incrementally (0: the
  // server's limit).
  SelectionOwner(Connection connection, SelectionChanges& changes, std::size_t chunk_bytes);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Sets up the connection and starts the owner thread; requests from
  // `reader_window` (our own reads) do not count as deliveries.
  std::expected<void, std::string> start(Window reader_window);
  // Gives up the selections and ends the thread.
  void stop();

  ChangeSubscription subscribe(ChangeWake wake) { return wakes_.add(std::move(wake)); }
  // Takes the selection, offering these targets (none: a clear).
  bool offer(Targets targets);
  // Offers the content of the last write as PRIMARY too, until the next
  // write; false when the clipboard is not ours or PRIMARY was not taken.
  bool offer_primary();
  // Content given to other clients: the mark of the last delivery, and
  // whether any went after `mark` to the client of `window` or to the
  // process `pid` (to any client when neither is given).
  std::uint64_t delivery_mark();
  bool delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid, std::optional<std::uint64_t> window);

 private:
  // One target offered while we own the selection.
  struct Offer {
    Atom target = None;
    std::shared_ptr<const Bytes> data;
  };
  // Content of ours given to another client: its number, and the client
  // asking.
  struct Delivery {
    std::uint64_t serial = 0;
    std::optional<ClientOf> client;
  };
  // An incremental send in progress.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    bool finished = false;  // the zero-length end was written
    Clock::time_point last;
  };
  // One of our own takes of the selection whose notification is still to
  // come, with whether it wakes the waiters: a clear does not, the write
  // that follows it does.
  struct OwnTake {
    Time at = CurrentTime;
    bool wakes = true;
  };

  void poke();
  // Runs `job` on the owner thread and waits for its answer.
  bool run_on_owner(std::function<bool()> job);
  void owner_loop();
  void drain_queue();

  // ---- the owner thread ----
  Time server_time();
  bool take_ownership(std::vector<Offer> next);
  bool take_primary();
  void drop_primary();
  bool wakes_for(const XFixesSelectionNotifyEvent& n);
  void on_event(XEvent& ev);
  void answer(const XSelectionRequestEvent& req);
  bool provide(Window requestor, Atom property, Atom target);
  void continue_transfer(Window window, Atom property);
  void expire_transfers();
  void note_delivery(Window requestor);
  bool delivered_to(std::uint64_t mark, std::optional<std::int32_t> pid, std::optional<ClientOf> target);

  Connection od_;
  SelectionChanges& changes_;
  std::size_t chunk_bytes_;
  Window rwin_ = None;  // the reader's window

  // The owner thread's.
  Window owin_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, multiple_ = None, incr_ = None, atom_ = None,
       integer_ = None, stamp_ = None;
  int fixes_event_ = 0;
  std::size_t chunk_ = 0;
  std::vector<Offer> offers_;
  bool owning_ = false;
  Time owned_at_ = CurrentTime;
  // The same offers as the PRIMARY selection, until the next write.
  Atom primary_ = None;
  bool owning_primary_ = false;
  Time primary_at_ = CurrentTime;
  std::vector<Transfer> transfers_;
  // Our own takes whose notifications are still to come, oldest first.
  std::deque<OwnTake> own_takes_;

  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> stopping_{false};
  ChangeWakes wakes_;
  // Content given to other clients (not the target list, not our own reads).
  std::mutex delivered_mutex_;
  std::uint64_t delivered_ = 0;
  std::deque<Delivery> deliveries_;
};

}  // namespace tervo::platform::x11
