/*
 * Serves this process's clipboard content to other X clients from one thread that owns a private X
 * connection. start() prepares the window, atoms and wake pipe on the caller's thread, then starts
 * owner_loop(), which alternates between queued jobs, X events and the expiry of stalled sends.
 * Public calls that need X are queued as jobs and woken through the pipe, so selection state needs
 * no lock; only the job queue and the delivery log have mutexes. A request goes from on_event()
 * through answer() to provide(), and content above the chunk size continues in continue_transfer()
 * each time the requestor deletes the property.
 */
#include "platform/linux/x11_selection_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "base/log.h"
#include "platform/linux/x11_types.h"

namespace tervo::platform::x11 {

namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(5);
// An incremental send that the requestor stopped taking is dropped after this.
constexpr auto kSendIdle = std::chrono::seconds(10);
// Our takes of the selection remembered until their notifications come.
constexpr std::size_t kMaxOwnTakes = 16;
// The last deliveries of our content remembered, for telling whether a
// paste's target took it.
constexpr std::size_t kMaxDeliveries = 64;

}  // namespace

SelectionOwner::SelectionOwner(Connection connection, SelectionChanges& changes, std::size_t chunk_bytes)
    : od_(std::move(connection)), changes_(changes), chunk_bytes_(chunk_bytes) {}

SelectionOwner::~SelectionOwner() { stop(); }

// ---- set-up ----

std::expected<void, std::string> SelectionOwner::start(Window reader_window) {
  rwin_ = reader_window;
  Display* o = od_.get();
  int error_base = 0;
  if (!XFixesQueryExtension(o, &fixes_event_, &error_base)) return std::unexpected("the X server has no XFixes");
  owin_ = make_window(o);
  clipboard_ = od_.atom("CLIPBOARD");
  primary_ = XA_PRIMARY;
  targets_ = od_.atom("TARGETS");
  timestamp_ = od_.atom("TIMESTAMP");
  multiple_ = od_.atom("MULTIPLE");
  incr_ = od_.atom("INCR");
  atom_ = XA_ATOM;
  integer_ = XA_INTEGER;
  stamp_ = od_.atom("TERVO_TIMESTAMP");
  select_owner_changes(o, owin_, clipboard_);
  long max_request = XExtendedMaxRequestSize(o);
  if (max_request == 0) max_request = XMaxRequestSize(o);
  // The server gives its limit in 4-byte units; half of it leaves ample room for the request's own
  // header. A limit of 65535 units gives 131070 bytes, while 4194303 units give 8388606, which the
  // next line caps at 262144.
  const std::size_t server_chunk = static_cast<std::size_t>(max_request) * 4 / 2;
  chunk_ = std::min<std::size_t>(server_chunk, std::size_t{1} << 18);
  if (chunk_bytes_ != 0) chunk_ = std::min(chunk_, chunk_bytes_);
  // Synchronously: a copy made right after open() returns must already be
  // reported, and the server may serve another client's request first.
  XSync(o, False);
  // Non-blocking at both ends: the owner loop reads until the pipe is empty, and a poke must not
  // hang when it is full.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("cannot create the owner's wake pipe");
  // Started last, because the set-up above uses the connection on the caller's thread; from here
  // on the owner thread uses it.
  thread_ = std::thread([this] { owner_loop(); });
  return {};
}

// Can be called again, as the destructor does: a joined thread is no longer joinable and closed
// descriptors are -1. The flag must be set before the poke, or the loop could wake, see nothing to
// do and sleep again.
void SelectionOwner::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    poke();
    thread_.join();
  }
  // Closed only after the join, since the loop polls and reads these descriptors until it ends.
  for (int& fd : wake_)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

// ---- calls from other threads ----

bool SelectionOwner::offer(Targets targets) {
  // The job takes the targets by value because it may still run after this call has timed out and
  // returned.
  return run_on_owner([this, targets = std::move(targets)] {
    std::vector<Offer> offers;
    for (const auto& [target, data] : targets) offers.push_back(Offer{od_.atom(target), data});
    return take_ownership(std::move(offers));
  });
}

bool SelectionOwner::offer_primary() {
  return run_on_owner([this] { return take_primary(); });
}

// Taken before a paste and handed to delivered_since() afterwards; it needs only the mutex, not a
// trip to the owner thread.
std::uint64_t SelectionOwner::delivery_mark() {
  std::lock_guard lock(delivered_mutex_);
  return delivered_;
}

bool SelectionOwner::delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                                     std::optional<std::uint64_t> window) {
  // The window's client is asked on the owner's connection, on its thread.
  return run_on_owner([this, mark, pid, window] {
    std::optional<ClientOf> target;
    // Looked up before delivered_to() takes its mutex, so the lock is not held while the window's
    // client is found.
    if (window) target = client_of(od_.get(), static_cast<Window>(*window));
    return delivered_to(mark, pid, target);
  });
}

// ---- the owner thread ----

void SelectionOwner::poke() {
  const char c = 1;
  // A write that fails on a full pipe loses nothing: the bytes already there keep the poll from
  // sleeping.
  [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
}

// False means either that the job said so or that no answer came within kWriteTimeout. A job that
// timed out is not withdrawn and runs when its turn comes. Must not be called from the owner
// thread, which would then wait for itself.
bool SelectionOwner::run_on_owner(std::function<bool()> job) {
  // Shared between caller and job, so that a late job still has a promise to set once the caller
  // is gone. It also keeps the lambda copyable, which std::function requires.
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.emplace_back([job = std::move(job), promise] { promise->set_value(job()); });
  }
  poke();
  if (future.wait_for(kWriteTimeout) != std::future_status::ready) return false;
  return future.get();
}

void SelectionOwner::owner_loop() {
  pthread_setname_np(pthread_self(), "tervo-x11-owner");
  Display* o = od_.get();
  while (!stopping_) {
    drain_queue();
    while (XPending(o) > 0) {
      XEvent ev;
      XNextEvent(o, &ev);
      on_event(ev);
    }
    expire_transfers();
    // poll() does not send what Xlib has buffered, so replies would otherwise sit unsent while the
    // thread sleeps.
    XFlush(o);
    if (stopping_) break;
    // A flush or a reply wait may have queued events without the socket
    // staying readable: serve them before sleeping.
    if (QLength(o) > 0) continue;
    // Without transfers the thread sleeps until an event or a poke. With one under way it wakes
    // each second, so that expire_transfers() notices a requestor that has gone silent.
    pollfd fds[2] = {{ConnectionNumber(o), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
    if (fds[1].revents & POLLIN) {
      // Several pokes collapse into one wake: each job is queued before its poke, so the next
      // drain_queue() finds them all.
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
  }
  // Released with the time of our own take: the server ignores a request older than the
  // selection's last change, so a client that took it later is not displaced.
  if (owning_) XSetSelectionOwner(o, clipboard_, None, owned_at_);
  drop_primary();
  XDestroyWindow(o, owin_);
  XSync(o, False);
}

void SelectionOwner::drain_queue() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so other threads can queue jobs meanwhile.
    job();
  }
}

// A server timestamp: the time of a zero-length append to our window.
Time SelectionOwner::server_time() {
  Display* o = od_.get();
  // Appending nothing leaves the property as it was, yet still raises a PropertyNotify carrying
  // the server's time.
  XChangeProperty(o, owin_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  for (;;) {
    // Picks out only property events of our window; selection requests that arrive meanwhile stay
    // queued for the main loop.
    XWindowEvent(o, owin_, PropertyChangeMask, &ev);
    if (ev.xproperty.atom == stamp_) return ev.xproperty.time;
  }
}

bool SelectionOwner::take_ownership(std::vector<Offer> next) {
  Display* o = od_.get();
  // PRIMARY is served from the same offers, so it is given up before they are replaced.
  drop_primary();
  offers_ = std::move(next);
  transfers_.clear();
  owned_at_ = server_time();
  XSetSelectionOwner(o, clipboard_, owin_, owned_at_);
  // XSetSelectionOwner reports no failure, so the server is asked who owns the selection now.
  owning_ = XGetSelectionOwner(o, clipboard_) == owin_;
  if (!owning_) {
    offers_.clear();
    return false;
  }
  if (own_takes_.size() >= kMaxOwnTakes) own_takes_.pop_front();
  // An empty offer is a clear and must not wake the waiters. A clear at 100 and a write at 105
  // leave {100, false} and {105, true} for wakes_for().
  own_takes_.push_back(OwnTake{owned_at_, !offers_.empty()});
  return true;
}

// Offers what we own on CLIPBOARD as PRIMARY too; false when we own
// nothing to offer or another client holds PRIMARY.
bool SelectionOwner::take_primary() {
  Display* o = od_.get();
  if (!owning_ || offers_.empty()) return false;
  primary_at_ = server_time();
  XSetSelectionOwner(o, primary_, owin_, primary_at_);
  owning_primary_ = XGetSelectionOwner(o, primary_) == owin_;
  return owning_primary_;
}

void SelectionOwner::drop_primary() {
  if (!owning_primary_) return;
  XSetSelectionOwner(od_.get(), primary_, None, primary_at_);
  owning_primary_ = false;
}

// Whether a notification of a new owner wakes the waiters: always, unless
// it is the notification of one of our clears.
bool SelectionOwner::wakes_for(const XFixesSelectionNotifyEvent& n) {
  if (n.subtype != XFixesSetSelectionOwnerNotify || n.owner != owin_) return true;
  // Notifications come in the order of the takes, so entries in front of the match are stale and
  // dropped. With takes at 100 and 105 remembered, a notification for 105 discards the first and
  // returns the second's answer; a time that matches none empties the list and wakes.
  while (!own_takes_.empty()) {
    const OwnTake take = own_takes_.front();
    own_takes_.pop_front();
    if (take.at == n.selection_timestamp) return take.wakes;
  }
  return true;
}

void SelectionOwner::on_event(XEvent& ev) {
  // The XFixes event number is assigned by the server at run time, so it cannot be a case of the
  // switch below.
  if (ev.type == fixes_event_ + XFixesSelectionNotify) {
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (n.selection != clipboard_) return;
    // Recorded before the wake, so that a woken waiter finds the change already counted.
    changes_.record(owner_change(n));
    if (wakes_for(n)) wakes_.notify();
    return;
  }
  switch (ev.type) {
    case SelectionClear:
      // A clear read after we took the selection again (it was queued
      // while this thread was busy) or one another client sent is not a
      // loss: the server says who owns the selection now.
      if (ev.xselectionclear.window != owin_) break;
      if (ev.xselectionclear.selection == clipboard_ && XGetSelectionOwner(od_.get(), clipboard_) != owin_) {
        owning_ = false;
        offers_.clear();
      } else if (ev.xselectionclear.selection == primary_ && XGetSelectionOwner(od_.get(), primary_) != owin_) {
        owning_primary_ = false;
      }
      break;
    case SelectionRequest:
      answer(ev.xselectionrequest);
      break;
    case PropertyNotify:
      // Only deletions ask for the next chunk; our own writes to the requestor's property raise
      // PropertyNotify too, with another state.
      if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
      break;
    default:
      break;
  }
}

void SelectionOwner::answer(const XSelectionRequestEvent& req) {
  Display* o = od_.get();
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = o;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  // None tells the requestor it was refused. It stays unless provide() succeeds, and the reply is
  // sent either way, so no requestor is left waiting.
  reply.xselection.property = None;
  // Obsolete requestors name no property: the target is used.
  const Atom property = req.property != None ? req.property : req.target;
  // A request dated before our take was meant for the previous owner. With owned_at_ at 5000, a
  // time of 4999 is refused, while 5000 or CurrentTime is served.
  const bool clipboard_ours = owning_ && req.selection == clipboard_ && req.owner == owin_ &&
                              (req.time == CurrentTime || req.time >= owned_at_);
  const bool primary_ours = owning_ && owning_primary_ && req.selection == primary_ && req.owner == owin_ &&
                            (req.time == CurrentTime || req.time >= primary_at_);
  const bool ours = clipboard_ours || primary_ours;
  if (ours && provide(req.requestor, property, req.target)) {
    reply.xselection.property = property;
    // Asking for the target list or the timestamp hands over no content. An incremental send
    // counts from its announcement, not from its last chunk.
    if (req.target != targets_ && req.target != timestamp_ && req.requestor != rwin_) note_delivery(req.requestor);
  }
  XSendEvent(o, req.requestor, False, NoEventMask, &reply);
}

void SelectionOwner::note_delivery(Window requestor) {
  auto client = client_of(od_.get(), requestor);
  std::lock_guard lock(delivered_mutex_);
  if (deliveries_.size() >= kMaxDeliveries) deliveries_.pop_front();
  // Serials start at 1, so a mark of 0 precedes every delivery.
  deliveries_.push_back(Delivery{++delivered_, client});
}

bool SelectionOwner::delivered_to(std::uint64_t mark, std::optional<std::int32_t> pid, std::optional<ClientOf> target) {
  std::lock_guard lock(delivered_mutex_);
  return std::any_of(deliveries_.begin(), deliveries_.end(), [&](const Delivery& d) {
    // Strictly later than the mark: with mark 7, serial 8 is the first to count. When a pid or
    // client is given, matching either is enough, and a delivery whose client is unknown does not
    // match.
    if (d.serial <= mark) return false;
    if (!pid && !target) return true;
    if (!d.client) return false;
    return (target && d.client->base == target->base) || (pid && d.client->pid == pid);
  });
}

bool SelectionOwner::provide(Window requestor, Atom property, Atom target) {
  Display* o = od_.get();
  if (target == targets_) {
    // Xlib takes 32-bit format data as an array of long, even where long has 64 bits; a vector of
    // 32-bit integers would be misread.
    std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
    for (const auto& offer : offers_) list.push_back(static_cast<long>(offer.target));
    XChangeProperty(o, requestor, property, atom_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }
  if (target == timestamp_) {
    const long t = static_cast<long>(owned_at_);
    XChangeProperty(o, requestor, property, integer_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&t),
                    1);
    return true;
  }
  if (target == multiple_) return false;
  auto it = std::find_if(offers_.begin(), offers_.end(), [&](const Offer& offer) { return offer.target == target; });
  if (it == offers_.end()) return false;
  const Bytes& data = *it->data;
  if (data.size() <= chunk_) {
    XChangeProperty(o, requestor, property, target, 8, PropModeReplace, data.data(), static_cast<int>(data.size()));
    return true;
  }
  // Incremental: announce the size, then one chunk per deletion.
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  // Selected before the announcement, or the deletion that asks for the first chunk could go
  // unseen.
  XSelectInput(o, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data.size());
  XChangeProperty(o, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
  // The transfer shares the data, so it can go on after a SelectionClear empties offers_.
  transfers_.push_back(Transfer{requestor, property, target, it->data, 0, false, Clock::now()});
  return true;
}

void SelectionOwner::continue_transfer(Window window, Atom property) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == window && t.property == property; });
  if (it == transfers_.end()) return;
  Display* o = od_.get();
  Transfer& t = *it;
  // The requestor has deleted the zero-length chunk, which completes the protocol.
  if (t.finished) {
    XSelectInput(o, window, NoEventMask);
    transfers_.erase(it);
    return;
  }
  // With chunks of 262144, 600000 bytes go out as 262144, 262144, 75712 and then 0. The empty
  // write is what marks the end, so even content that fills its last chunk exactly gets one.
  const std::size_t n = std::min(chunk_, t.data->size() - t.offset);
  XChangeProperty(o, window, property, t.type, 8, PropModeReplace, t.data->data() + t.offset, static_cast<int>(n));
  t.offset += n;
  t.finished = n == 0;
  t.last = Clock::now();
}

void SelectionOwner::expire_transfers() {
  const auto now = Clock::now();
  std::erase_if(transfers_, [&](const Transfer& t) {
    // Measured from the last chunk or the announcement, not from the start, so a slow requestor
    // that keeps taking chunks is not cut off.
    if (now - t.last < kSendIdle) return false;
    LOG_WARN(kPasteboardLog, "incremental send abandoned after {} of {} bytes", t.offset, t.data->size());
    XSelectInput(od_.get(), t.requestor, NoEventMask);
    return true;
  });
}

}  // namespace tervo::platform::x11
