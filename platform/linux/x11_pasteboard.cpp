#include "platform/linux/x11_pasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_types.h"

#include <X11/extensions/Xfixes.h>

namespace tervo::platform::x11 {

namespace {

constexpr std::string_view kPasteboardLog = "tervo_lib::x11::pasteboard";
constexpr std::string_view kTextType = "public.utf8-plain-text";
constexpr std::string_view kStringTarget = "STRING";
constexpr auto kWriteTimeout = std::chrono::seconds(5);
// An incremental send that the requestor stopped taking is dropped after this.
constexpr auto kSendIdle = std::chrono::seconds(10);
// Our takes of the selection remembered until their notifications come.
constexpr std::size_t kMaxOwnTakes = 16;
// The owner changes remembered with their change counts, for telling which
// change a read saw.
constexpr std::size_t kMaxKnownChanges = 256;
// The last deliveries of our content remembered, for telling whether a
// paste's target took it.
constexpr std::size_t kMaxDeliveries = 64;
// How long a read waits for the owner thread to count a change that the
// reading connection already heard of.
constexpr auto kCountCatchUp = std::chrono::milliseconds(1000);
// How long an answer is still waited for once another client took the
// selection from the owner asked.
constexpr auto kSupersededWait = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// One target offered while we own the selection.
struct Offer {
  Atom target = None;
  std::shared_ptr<const Bytes> data;
};

// Content of ours given to another client: its number, and the client asking.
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

// One change of the selection's owner, as both connections are told of it.
struct OwnerChange {
  int subtype = 0;
  Window owner = None;
  Time time = CurrentTime;
  Time selection_time = CurrentTime;
  friend bool operator==(const OwnerChange&, const OwnerChange&) = default;
};

OwnerChange owner_change(const XFixesSelectionNotifyEvent& n) {
  return OwnerChange{n.subtype, n.owner, n.timestamp, n.selection_timestamp};
}

Window make_window(Display* dpy) {
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  return XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                       CWEventMask, &attrs);
}

}  // namespace

struct X11Pasteboard::Impl {
  Impl(Connection reader, Connection owner, PasteboardOptions opts)
      : rd(std::move(reader)), od(std::move(owner)), options(opts) {}

  Connection rd;
  Connection od;
  PasteboardOptions options;

  // ---- reading (callers' threads, one at a time) ----
  std::mutex read_mutex;
  Window rwin = None;
  Atom clipboard = None, targets = None, incr = None, rprop = None;
  // The targets of the last change read, and the counter they belong to.
  std::int64_t cached_count = 0;
  std::vector<std::string> cached_targets;
  // Every read of one change shares one deadline, set by its first read
  // (the first since begin_reads()); 0: none set.
  std::int64_t deadline_count = 0;
  Clock::time_point change_deadline;
  std::size_t change_bytes = 0;  // what the replies of that change held
  std::uint64_t abandoned_transfers = 0;
  int r_fixes_event = 0;
  // The last owner change the reading connection was told of (none before
  // the first), and for the request under way: its serial, and the owner
  // change current when the server took it.
  std::optional<OwnerChange> r_latest;
  unsigned long r_request = 0;
  bool r_request_open = false;
  bool r_request_placed = false;
  std::optional<OwnerChange> r_request_change;
  std::optional<OwnerChange> cached_change;  // the change cached_targets came from
  // The reads of one change (begin_reads): the thread making them, the
  // change the first saw, whether a later one cut them (every read from
  // then on answers none).
  bool session_open = false;
  std::thread::id session_thread;
  bool session_any = false;
  bool session_cut = false;
  std::optional<OwnerChange> session_change;
  std::int64_t session_start = 0;

  // ---- owning (the owner thread) ----
  Window owin = None;
  Atom o_clipboard = None, o_targets = None, o_timestamp = None, o_multiple = None, o_incr = None, o_atom = None,
       o_integer = None, o_stamp = None;
  int fixes_event = 0;
  std::size_t chunk = 0;
  std::vector<Offer> offers;  // owner thread only
  bool owning = false;
  Time owned_at = CurrentTime;
  // The same offers as the PRIMARY selection, until the next write.
  Atom o_primary = None;
  bool owning_primary = false;
  Time primary_at = CurrentTime;
  std::vector<Transfer> transfers;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  std::atomic<bool> stopping{false};
  std::atomic<std::int64_t> count{1};
  ChangeWakes wakes;
  // The last owner changes with the counts they moved the counter to.
  std::mutex known_mutex;
  std::condition_variable known_added;
  std::deque<std::pair<OwnerChange, std::int64_t>> known_changes;
  // Our own takes of the selection whose notifications are still to come,
  // oldest first, with whether each wakes the waiters: a clear does not,
  // the write that follows it does (owner thread only).
  struct OwnTake {
    Time at = CurrentTime;
    bool wakes = true;
  };
  std::deque<OwnTake> own_takes;
  // Content given to other clients (not the target list, not our own reads).
  std::mutex delivered_mutex;
  std::uint64_t delivered = 0;
  std::deque<Delivery> deliveries;

  // ---- set-up ----
  std::expected<void, std::string> start() {
    Display* r = rd.get();
    rwin = make_window(r);
    clipboard = rd.atom("CLIPBOARD");
    targets = rd.atom("TARGETS");
    incr = rd.atom("INCR");
    rprop = rd.atom("TERVO_SELECTION");
    int r_error_base = 0;
    if (!XFixesQueryExtension(r, &r_fixes_event, &r_error_base)) return std::unexpected("the X server has no XFixes");
    XFixesSelectSelectionInput(r, rwin, clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(r, False);

    Display* o = od.get();
    int error_base = 0;
    if (!XFixesQueryExtension(o, &fixes_event, &error_base)) return std::unexpected("the X server has no XFixes");
    owin = make_window(o);
    o_clipboard = od.atom("CLIPBOARD");
    o_primary = XA_PRIMARY;
    o_targets = od.atom("TARGETS");
    o_timestamp = od.atom("TIMESTAMP");
    o_multiple = od.atom("MULTIPLE");
    o_incr = od.atom("INCR");
    o_atom = XA_ATOM;
    o_integer = XA_INTEGER;
    o_stamp = od.atom("TERVO_TIMESTAMP");
    XFixesSelectSelectionInput(o, owin, o_clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    long max_request = XExtendedMaxRequestSize(o);
    if (max_request == 0) max_request = XMaxRequestSize(o);
    const std::size_t server_chunk = static_cast<std::size_t>(max_request) * 4 / 2;
    chunk = std::min<std::size_t>(server_chunk, std::size_t{1} << 18);
    if (options.chunk_bytes != 0) chunk = std::min(chunk, options.chunk_bytes);
    // Synchronously: a copy made right after open() returns must already be
    // reported, and the server may serve another client's request first.
    XSync(o, False);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("cannot create the owner's wake pipe");
    thread = std::thread([this] { owner_loop(); });
    return {};
  }

  void stop() {
    if (thread.joinable()) {
      stopping = true;
      poke();
      thread.join();
    }
    for (int& fd : wake)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  }

  // ---- the owner thread ----
  void poke() {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
  }

  // Runs `job` on the owner thread and waits for its answer.
  bool run_on_owner(std::function<bool()> job) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(queue_mutex);
      queue.emplace_back([job = std::move(job), promise] { promise->set_value(job()); });
    }
    poke();
    if (future.wait_for(kWriteTimeout) != std::future_status::ready) return false;
    return future.get();
  }

  void owner_loop() {
    pthread_setname_np(pthread_self(), "tervo-x11-owner");
    Display* o = od.get();
    while (!stopping) {
      drain_queue();
      while (XPending(o) > 0) {
        XEvent ev;
        XNextEvent(o, &ev);
        on_event(ev);
      }
      expire_transfers();
      XFlush(o);
      if (stopping) break;
      // A flush or a reply wait may have queued events without the socket
      // staying readable: serve them before sleeping.
      if (QLength(o) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(o), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, transfers.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
    }
    if (owning) XSetSelectionOwner(o, o_clipboard, None, owned_at);
    drop_primary();
    XDestroyWindow(o, owin);
    XSync(o, False);
  }

  void drain_queue() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(queue_mutex);
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }

  // A server timestamp: the time of a zero-length append to our window.
  Time server_time() {
    Display* o = od.get();
    XChangeProperty(o, owin, o_stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    for (;;) {
      XWindowEvent(o, owin, PropertyChangeMask, &ev);
      if (ev.xproperty.atom == o_stamp) return ev.xproperty.time;
    }
  }

  bool take_ownership(std::vector<Offer> next) {
    Display* o = od.get();
    drop_primary();
    offers = std::move(next);
    transfers.clear();
    owned_at = server_time();
    XSetSelectionOwner(o, o_clipboard, owin, owned_at);
    owning = XGetSelectionOwner(o, o_clipboard) == owin;
    if (!owning) {
      offers.clear();
      return false;
    }
    if (own_takes.size() >= kMaxOwnTakes) own_takes.pop_front();
    own_takes.push_back(OwnTake{owned_at, !offers.empty()});
    return true;
  }

  // Offers what we own on CLIPBOARD as PRIMARY too; false when we own
  // nothing to offer or another client holds PRIMARY.
  bool take_primary() {
    Display* o = od.get();
    if (!owning || offers.empty()) return false;
    primary_at = server_time();
    XSetSelectionOwner(o, o_primary, owin, primary_at);
    owning_primary = XGetSelectionOwner(o, o_primary) == owin;
    return owning_primary;
  }

  void drop_primary() {
    if (!owning_primary) return;
    XSetSelectionOwner(od.get(), o_primary, None, primary_at);
    owning_primary = false;
  }

  // Whether a notification of a new owner wakes the waiters: always, unless
  // it is the notification of one of our clears.
  bool wakes_for(const XFixesSelectionNotifyEvent& n) {
    if (n.subtype != XFixesSetSelectionOwnerNotify || n.owner != owin) return true;
    while (!own_takes.empty()) {
      const OwnTake take = own_takes.front();
      own_takes.pop_front();
      if (take.at == n.selection_timestamp) return take.wakes;
    }
    return true;
  }

  void on_event(XEvent& ev) {
    if (ev.type == fixes_event + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (n.selection != o_clipboard) return;
      const std::int64_t now = count.fetch_add(1) + 1;
      {
        std::lock_guard lock(known_mutex);
        if (known_changes.size() >= kMaxKnownChanges) known_changes.pop_front();
        known_changes.emplace_back(owner_change(n), now);
      }
      known_added.notify_all();
      if (wakes_for(n)) wakes.notify();
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == o_clipboard && ev.xselectionclear.window == owin) {
          owning = false;
          offers.clear();
        } else if (ev.xselectionclear.selection == o_primary && ev.xselectionclear.window == owin) {
          owning_primary = false;
        }
        break;
      case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    Display* o = od.get();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = o;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Obsolete requestors name no property: the target is used.
    const Atom property = req.property != None ? req.property : req.target;
    const bool clipboard_ours = owning && req.selection == o_clipboard && req.owner == owin &&
                                (req.time == CurrentTime || req.time >= owned_at);
    const bool primary_ours = owning && owning_primary && req.selection == o_primary && req.owner == owin &&
                              (req.time == CurrentTime || req.time >= primary_at);
    const bool ours = clipboard_ours || primary_ours;
    if (ours && provide(req.requestor, property, req.target)) {
      reply.xselection.property = property;
      if (req.target != o_targets && req.target != o_timestamp && req.requestor != rwin) note_delivery(req.requestor);
    }
    XSendEvent(o, req.requestor, False, NoEventMask, &reply);
  }

  void note_delivery(Window requestor) {
    auto client = client_of(od.get(), requestor);
    std::lock_guard lock(delivered_mutex);
    if (deliveries.size() >= kMaxDeliveries) deliveries.pop_front();
    deliveries.push_back(Delivery{++delivered, client});
  }

  // Whether content went after `mark` to the client of `window` or to the
  // process `pid` (to any client when neither is given).
  bool delivered_to(std::uint64_t mark, std::optional<std::int32_t> pid, std::optional<ClientOf> target) {
    std::lock_guard lock(delivered_mutex);
    return std::any_of(deliveries.begin(), deliveries.end(), [&](const Delivery& d) {
      if (d.serial <= mark) return false;
      if (!pid && !target) return true;
      if (!d.client) return false;
      return (target && d.client->base == target->base) || (pid && d.client->pid == pid);
    });
  }

  bool provide(Window requestor, Atom property, Atom target) {
    Display* o = od.get();
    if (target == o_targets) {
      std::vector<long> list = {static_cast<long>(o_targets), static_cast<long>(o_timestamp)};
      for (const auto& offer : offers) list.push_back(static_cast<long>(offer.target));
      XChangeProperty(o, requestor, property, o_atom, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == o_timestamp) {
      const long t = static_cast<long>(owned_at);
      XChangeProperty(o, requestor, property, o_integer, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      return true;
    }
    if (target == o_multiple) return false;
    auto it = std::find_if(offers.begin(), offers.end(), [&](const Offer& offer) { return offer.target == target; });
    if (it == offers.end()) return false;
    const Bytes& data = *it->data;
    if (data.size() <= chunk) {
      XChangeProperty(o, requestor, property, target, 8, PropModeReplace, data.data(), static_cast<int>(data.size()));
      return true;
    }
    // Incremental: announce the size, then one chunk per deletion.
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    XSelectInput(o, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    XChangeProperty(o, requestor, property, o_incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                    1);
    transfers.push_back(Transfer{requestor, property, target, it->data, 0, false, Clock::now()});
    return true;
  }

  void continue_transfer(Window window, Atom property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (it == transfers.end()) return;
    Display* o = od.get();
    Transfer& t = *it;
    if (t.finished) {
      XSelectInput(o, window, NoEventMask);
      transfers.erase(it);
      return;
    }
    const std::size_t n = std::min(chunk, t.data->size() - t.offset);
    XChangeProperty(o, window, property, t.type, 8, PropModeReplace, t.data->data() + t.offset, static_cast<int>(n));
    t.offset += n;
    t.finished = n == 0;
    t.last = Clock::now();
  }

  void expire_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers, [&](const Transfer& t) {
      if (now - t.last < kSendIdle) return false;
      LOG_WARN(kPasteboardLog, "incremental send abandoned after {} of {} bytes", t.offset, t.data->size());
      XSelectInput(od.get(), t.requestor, NoEventMask);
      return true;
    });
  }

  // ---- reading ----
  struct Reply {
    Atom type = None;
    Property property;
  };

  // Notes an owner change the reading connection was told of; the first
  // one sent after the server took the request under way closes the
  // request's view.
  // Gives whether it was an owner change after the request under way (any
  // owner change when none is under way).
  bool on_reader_event(const XEvent& ev) {
    if (ev.type != r_fixes_event + XFixesSelectionNotify) return false;
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (n.selection != clipboard) return false;
    const bool after = !r_request_open || n.serial >= r_request;
    if (r_request_open && !r_request_placed && after) {
      r_request_change = r_latest;
      r_request_placed = true;
    }
    r_latest = owner_change(n);
    return after;
  }

  // The next request sent on the reading connection is the one whose
  // change a read belongs to.
  void open_request() {
    r_request = NextRequest(rd.get());
    r_request_open = true;
    r_request_placed = false;
  }
  // Ends the request's view (every notification sent before the server took
  // it has been seen by now) and counts it toward the reads of the change.
  std::optional<OwnerChange> close_request() {
    if (!r_request_placed) r_request_change = r_latest;
    r_request_open = false;
    note_read(r_request_change);
    return r_request_change;
  }
  // Takes the notifications already queued (a reply was just read).
  void take_queued() {
    Display* r = rd.get();
    while (XEventsQueued(r, QueuedAlready) > 0) {
      XEvent ev;
      XNextEvent(r, &ev);
      on_reader_event(ev);
    }
  }

  void note_read(const std::optional<OwnerChange>& change) {
    if (!session_open || std::this_thread::get_id() != session_thread) return;
    if (!session_any) {
      session_any = true;
      session_change = change;
    } else if (session_change != change) {
      session_cut = true;
    }
  }

  // The change count an owner change moved the counter to; none when it is
  // not (or no longer) known. The reading connection may hear of a change
  // before the owner thread has counted it: that is waited for, briefly.
  std::optional<std::int64_t> count_of(const std::optional<OwnerChange>& change) {
    if (!change) return std::nullopt;
    std::unique_lock lock(known_mutex);
    std::optional<std::int64_t> found;
    const auto find = [&] {
      for (auto it = known_changes.rbegin(); it != known_changes.rend(); ++it)
        if (it->first == *change) {
          found = it->second;
          return true;
        }
      return false;
    };
    known_added.wait_for(lock, kCountCatchUp, find);
    return found;
  }

  // Waits for an event of the reading window matching `match`.
  // An owner that lost the selection may go away without answering: once
  // another took it, the answer is waited for only `superseded` longer.
  bool wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline, XEvent& out,
                std::chrono::milliseconds superseded = kSupersededWait) {
    Display* r = rd.get();
    for (;;) {
      while (XPending(r) > 0) {
        XNextEvent(r, &out);
        const bool owner_changed = on_reader_event(out);
        if (match(out)) return true;
        if (owner_changed) deadline = std::min(deadline, Clock::now() + superseded);
      }
      if (!rd.wait_event(deadline)) return false;
    }
  }

  // The deadline of a reply: the read timeout, and no later than the
  // deadline of the change being read.
  Clock::time_point reply_deadline() {
    const std::int64_t now = count.load();
    if (deadline_count != now) {
      deadline_count = now;
      change_deadline = Clock::now() + options.change_timeout;
      change_bytes = 0;
    }
    return std::min(Clock::now() + options.read_timeout, change_deadline);
  }

  // Converts CLIPBOARD to `target`; none on refusal, timeout or overflow.
  std::optional<Property> convert(Atom target) {
    Display* r = rd.get();
    const std::int64_t change = count.load();
    const Window owner = XGetSelectionOwner(r, clipboard);
    XDeleteProperty(r, rwin, rprop);
    open_request();
    XConvertSelection(r, clipboard, target, rprop, rwin, CurrentTime);
    XFlush(r);
    XEvent ev;
    const auto deadline = reply_deadline();
    const bool got = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == rwin && e.xselection.selection == clipboard &&
                 e.xselection.target == target;
        },
        deadline, ev);
    close_request();
    if (!got) {
      LOG_WARN(kPasteboardLog, "selection owner did not answer in time target={}",
               log::quote_value(rd.atom_name(target)));
      return std::nullopt;
    }
    if (ev.xselection.property == None) return std::nullopt;
    const std::size_t allowed = read_allowance();
    bool too_large = false;
    auto first = read_property(r, rwin, rprop, true, AnyPropertyType, allowed, &too_large);
    if (too_large)
      LOG_WARN(kPasteboardLog, "selection reply larger than {} bytes abandoned target={}", allowed,
               log::quote_value(rd.atom_name(target)));
    if (!first) return std::nullopt;
    if (first->type != incr) {
      change_bytes += first->bytes.size() + first->items.size() * sizeof(unsigned long);
      return first;
    }
    auto whole = read_incremental(change, owner, allowed);
    if (whole) change_bytes += whole->bytes.size();
    return whole;
  }

  // What the next reply of this change may hold: the reply limit, and what
  // is left of the change's.
  std::size_t read_allowance() const {
    const std::size_t left = options.max_change_bytes > change_bytes ? options.max_change_bytes - change_bytes : 0;
    return std::min(options.max_read_bytes, left);
  }

  // Waits for the owner's next incremental chunk.
  bool next_chunk() {
    XEvent ev;
    return wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == rwin && e.xproperty.atom == rprop &&
                 e.xproperty.state == PropertyNewValue;
        },
        reply_deadline(), ev);
  }

  // Whether the owner that answered is still the owner of the change read.
  bool still_owner(std::int64_t change, Window owner) {
    return count.load() == change && XGetSelectionOwner(rd.get(), clipboard) == owner;
  }

  // The chunks of an incremental reply, within the change's deadline and the
  // size limit, and only while the owner that started it keeps the
  // selection. Nothing is drained after a stop: an owner left waiting gives
  // up on its own.
  std::optional<Property> read_incremental(std::int64_t change, Window owner, std::size_t limit) {
    auto reply = read_chunks(change, owner, limit);
    // An owner cut off may go on writing into the property: later replies
    // go to a fresh one.
    if (!reply) rprop = rd.atom("TERVO_SELECTION_" + std::to_string(++abandoned_transfers));
    return reply;
  }

  std::optional<Property> read_chunks(std::int64_t change, Window owner, std::size_t limit) {
    Display* r = rd.get();
    XFlush(r);  // the deletion above asks for the first chunk
    Property out;
    for (;;) {
      if (!next_chunk()) {
        LOG_WARN(kPasteboardLog, "incremental transfer stalled after {} bytes", out.bytes.size());
        return std::nullopt;
      }
      if (!still_owner(change, owner)) {
        LOG_WARN(kPasteboardLog, "incremental transfer abandoned after {} bytes: the owner lost the selection",
                 out.bytes.size());
        return std::nullopt;
      }
      bool too_large = false;
      auto piece = read_property(r, rwin, rprop, true, AnyPropertyType, limit - out.bytes.size(), &too_large);
      XFlush(r);
      if (!piece && !too_large) continue;
      if (piece && piece->bytes.empty() && piece->items.empty()) return out;  // the end
      if (too_large) {
        LOG_WARN(kPasteboardLog, "selection larger than {} bytes abandoned", limit);
        return std::nullopt;
      }
      out.type = piece->type;
      out.format = piece->format;
      // Grown by doubling, but never past the limit.
      const std::size_t needed = out.bytes.size() + piece->bytes.size();
      if (needed > out.bytes.capacity()) out.bytes.reserve(std::min(std::max(needed, out.bytes.capacity() * 2), limit));
      out.bytes.insert(out.bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
  }

  // The target names offered now; the empty list when nobody owns the
  // selection; none when the owner does not answer.
  std::optional<std::vector<std::string>> target_names() {
    const std::int64_t now = count.load();
    if (cached_count == now && now != 0) {
      note_read(cached_change);
      return cached_targets;
    }
    Display* r = rd.get();
    open_request();
    const Window owner = XGetSelectionOwner(r, clipboard);
    take_queued();
    const auto seen = close_request();
    if (owner == None) {
      cached_count = now;
      cached_change = seen;
      cached_targets.clear();
      return cached_targets;
    }
    auto reply = convert(targets);
    const auto answered = r_request_change;
    if (!reply || reply->format != 32) return std::nullopt;
    std::vector<Atom> atoms(reply->items.begin(), reply->items.end());
    std::vector<std::string> names;
    if (!atoms.empty()) {
      std::vector<char*> raw(atoms.size(), nullptr);
      if (XGetAtomNames(r, atoms.data(), static_cast<int>(atoms.size()), raw.data()) == 0) return std::nullopt;
      for (char* name : raw) {
        if (name == nullptr) continue;
        names.emplace_back(name);
        XFree(name);
      }
    }
    cached_count = now;
    cached_change = answered;
    cached_targets = names;
    return names;
  }

  std::optional<Bytes> read_target(std::string_view name) {
    auto reply = convert(rd.atom(name));
    if (!reply || reply->format != 8) return std::nullopt;
    return std::move(reply->bytes);
  }

  std::optional<Bytes> read_text(const std::vector<std::string>& names) {
    const std::string* best = nullptr;
    int best_rank = 0;
    for (const auto& name : names) {
      auto rank = text_target_rank(name);
      if (rank && (best == nullptr || *rank < best_rank)) {
        best = &name;
        best_rank = *rank;
      }
    }
    if (best == nullptr) return std::nullopt;
    auto bytes = read_target(*best);
    if (bytes && *best == "STRING") {
      const std::string utf8 =
          latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      return Bytes(utf8.begin(), utf8.end());
    }
    return bytes;
  }

  // The offered file list as read, with the walk over its URLs.
  struct FileList {
    Bytes bytes;
    ListWalk walk = nullptr;
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
    void for_each(const ListEntry& entry) const { walk(text(), entry); }
    bool empty() const {
      bool any = false;
      for_each([&](std::string_view) { return !(any = true); });
      return !any;
    }
  };

  // The offered file list: the URI list, or the GNOME list when the URI list
  // is missing, unreadable or empty.
  std::optional<FileList> file_list(const std::vector<std::string>& names) {
    auto has = [&](std::string_view t) { return std::find(names.begin(), names.end(), t) != names.end(); };
    std::optional<FileList> list;
    if (has(kUriListTarget)) {
      if (auto bytes = read_target(kUriListTarget)) list = FileList{std::move(*bytes), for_each_uri};
    }
    if ((!list || list->empty()) && has(kGnomeFilesTarget)) {
      if (auto bytes = read_target(kGnomeFilesTarget)) list = FileList{std::move(*bytes), for_each_gnome_copied_file};
    }
    return list;
  }

  // One read under the read lock, on behalf of a caller: none when a later
  // copy cut the reads of the change it belongs to, before it or during it.
  template <class Read>
  auto in_change(Read read) -> decltype(read()) {
    std::lock_guard lock(read_mutex);
    if (cut()) return std::nullopt;
    auto answer = read();
    if (cut()) return std::nullopt;
    return answer;
  }
  bool cut() const { return session_open && session_cut && std::this_thread::get_id() == session_thread; }

  // The content of one type of the current change (read lock held).
  std::optional<Bytes> data_for_type(std::string_view type);

  // A hint that is offered but cannot be read (refused, late, too large)
  // counts as secret: a copy is only kept when the hint says otherwise.
  bool hint_is_secret() {
    auto bytes = read_target(kPasswordHintTarget);
    if (!bytes) {
      LOG_WARN(kPasteboardLog, "password hint offered but not readable; the copy counts as concealed");
      return true;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == kPasswordHintSecret;
  }
};

std::expected<std::shared_ptr<X11Pasteboard>, std::string> X11Pasteboard::open(const std::string& display,
                                                                               PasteboardOptions options) {
  auto reader = Connection::open(display);
  if (!reader) return std::unexpected(reader.error());
  auto owner = Connection::open(display);
  if (!owner) return std::unexpected(owner.error());
  auto impl = std::make_unique<Impl>(std::move(*reader), std::move(*owner), options);
  if (auto started = impl->start(); !started) {
    impl->stop();
    return std::unexpected(started.error());
  }
  return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Pasteboard::~X11Pasteboard() {
  impl_->stop();
  XDestroyWindow(impl_->rd.get(), impl_->rwin);
  XSync(impl_->rd.get(), False);
}

std::int64_t X11Pasteboard::change_count() { return impl_->count.load(); }

void X11Pasteboard::begin_reads() {
  std::lock_guard lock(impl_->read_mutex);
  impl_->session_open = true;
  impl_->session_thread = std::this_thread::get_id();
  impl_->session_any = false;
  impl_->session_cut = false;
  impl_->session_change.reset();
  impl_->session_start = impl_->count.load();
  impl_->deadline_count = 0;
}

Pasteboard::ReadsOfChange X11Pasteboard::reads_change() {
  std::lock_guard lock(impl_->read_mutex);
  Impl& i = *impl_;
  if (!i.session_open) return {i.count.load(), false};
  i.session_open = false;
  if (!i.session_any) return {i.session_start, false};
  // An owner change no longer known (or one from before this connection
  // listened) counts as the change the reads began at.
  return {i.count_of(i.session_change).value_or(i.session_start), i.session_cut};
}

ChangeSubscription X11Pasteboard::subscribe_changes(ChangeWake wake) { return impl_->wakes.add(std::move(wake)); }

std::optional<std::vector<std::string>> X11Pasteboard::types() {
  return impl_->in_change([&]() -> std::optional<std::vector<std::string>> {
    auto names = impl_->target_names();
    if (!names) return std::nullopt;
    auto out = types_for_targets(*names);
    const auto hint = std::find(out.begin(), out.end(), kConcealedType);
    if (hint != out.end() && !impl_->hint_is_secret()) out.erase(hint);
    return out;
  });
}

std::optional<Bytes> X11Pasteboard::data_for_type(std::string_view type) {
  return impl_->in_change([&] { return impl_->data_for_type(type); });
}

std::optional<Bytes> X11Pasteboard::Impl::data_for_type(std::string_view type) {
  auto names = target_names();
  if (!names) return std::nullopt;
  if (type == kTextType) return read_text(*names);
  if (type == kTypeFileUrl) {
    auto list = file_list(*names);
    if (!list) return std::nullopt;
    std::optional<Bytes> first;
    list->for_each([&](std::string_view url) {
      first.emplace(url.begin(), url.end());
      return false;
    });
    return first;
  }
  for (const auto& name : *names) {
    if (type_for_target(name) != type) continue;
    if (auto bytes = read_target(name)) return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> X11Pasteboard::string_for_type(std::string_view type) {
  auto bytes = data_for_type(type);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<PasteboardUrl>> X11Pasteboard::read_urls() {
  return impl_->in_change([&]() -> std::optional<std::vector<PasteboardUrl>> {
    auto names = impl_->target_names();
    if (!names) return std::nullopt;
    auto list = impl_->file_list(*names);
    if (!list) return std::nullopt;
    return file_list_urls(list->text(), list->walk);
  });
}

std::optional<Bytes> X11Pasteboard::native_image() {
  return impl_->in_change([&]() -> std::optional<Bytes> {
    auto names = impl_->target_names();
    if (!names) return std::nullopt;
    // The encodings the image codecs read, best first, under any of their
    // target names (image/jpg is a JPEG too).
    for (std::string_view type : {kTypeTiff, kTypeJpeg}) {
      for (const auto& name : *names) {
        if (type_for_target(name) != type) continue;
        if (auto bytes = impl_->read_target(name)) return bytes;
      }
    }
    return std::nullopt;
  });
}

bool X11Pasteboard::clear() {
  return impl_->run_on_owner([impl = impl_.get()] { return impl->take_ownership({}); });
}

namespace {

using Wanted = std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>>;

bool wanted_has(const Wanted& wanted, std::string_view target) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == target; });
}

// The text targets for UTF-8 text not offered yet; older clients ask for
// STRING, which is Latin-1: offered only when the text can be said in it.
void add_text_targets(Wanted& wanted, const std::shared_ptr<const Bytes>& utf8) {
  for (auto& target : targets_for_type(kTextType)) {
    if (!wanted_has(wanted, target)) wanted.emplace_back(std::move(target), utf8);
  }
  if (wanted_has(wanted, kStringTarget)) return;
  if (auto latin1 = utf8_to_latin1(std::string_view(reinterpret_cast<const char*>(utf8->data()), utf8->size())))
    wanted.emplace_back(std::string(kStringTarget), std::make_shared<const Bytes>(latin1->begin(), latin1->end()));
}

// Takes the selection, offering these targets.
bool offer_all(X11Pasteboard::Impl& impl, Wanted wanted) {
  return impl.run_on_owner([&impl, wanted = std::move(wanted)] {
    std::vector<Offer> offers;
    for (const auto& [target, data] : wanted) offers.push_back(Offer{impl.od.atom(target), data});
    return impl.take_ownership(std::move(offers));
  });
}

}  // namespace

bool X11Pasteboard::write_item(std::span<const Flavour> flavours) {
  Wanted wanted;
  for (const auto& flavour : flavours) {
    if (flavour.type == kTypeFileUrl) {
      // One file URL: each of the two list formats in its own framing.
      const std::string url(flavour.data.begin(), flavour.data.end());
      const std::string uri_list = url + "\r\n";
      const std::string gnome = "copy\n" + url;
      for (const auto& [target, text] : {std::pair{kUriListTarget, uri_list}, std::pair{kGnomeFilesTarget, gnome}}) {
        if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == target; })) continue;
        wanted.emplace_back(std::string(target), std::make_shared<const Bytes>(text.begin(), text.end()));
      }
      continue;
    }
    auto data = std::make_shared<const Bytes>(
        flavour.type == kConcealedType ? Bytes(kPasswordHintSecret.begin(), kPasswordHintSecret.end()) : flavour.data);
    if (flavour.type == kTextType) {
      add_text_targets(wanted, data);
      continue;
    }
    for (auto& target : targets_for_type(flavour.type)) {
      if (!wanted_has(wanted, target)) wanted.emplace_back(std::move(target), data);
    }
  }
  return offer_all(*impl_, std::move(wanted));
}

bool X11Pasteboard::offer_primary() {
  return impl_->run_on_owner([impl = impl_.get()] { return impl->take_primary(); });
}

bool X11Pasteboard::write_file_urls(std::span<const std::string> paths) {
  std::string uri_list;
  std::string gnome = "copy";
  // The paths as text, one a line, with no line end after the last: a
  // terminal would run the line.
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string url = path_to_file_url(paths[i]);
    uri_list += url + "\r\n";
    gnome += "\n" + url;
    if (i > 0) text += '\n';
    text += paths[i];
  }
  Wanted wanted;
  wanted.emplace_back(std::string(kUriListTarget), std::make_shared<const Bytes>(uri_list.begin(), uri_list.end()));
  wanted.emplace_back(std::string(kGnomeFilesTarget), std::make_shared<const Bytes>(gnome.begin(), gnome.end()));
  add_text_targets(wanted, std::make_shared<const Bytes>(text.begin(), text.end()));
  return offer_all(*impl_, std::move(wanted));
}

std::optional<std::uint64_t> X11Pasteboard::delivery_mark() {
  std::lock_guard lock(impl_->delivered_mutex);
  return impl_->delivered;
}

bool X11Pasteboard::delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                                    std::optional<std::uint64_t> window) {
  // The window's client is asked on the owner's connection, on its thread.
  return impl_->run_on_owner([impl = impl_.get(), mark, pid, window] {
    std::optional<ClientOf> target;
    if (window) target = client_of(impl->od.get(), static_cast<Window>(*window));
    return impl->delivered_to(mark, pid, target);
  });
}

}  // namespace tervo::platform::x11
