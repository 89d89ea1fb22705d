#include "platform/linux/x11_selection_reader.h"

#include <algorithm>

#include "base/log.h"

namespace tervo::platform::x11 {

namespace {

// How long an answer is still waited for once another client took the
// selection from the owner asked.
constexpr auto kSupersededWait = std::chrono::milliseconds(100);

}  // namespace

SelectionReader::SelectionReader(Connection connection, const SelectionChanges& changes, PasteboardOptions options)
    : rd_(std::move(connection)), changes_(changes), options_(options) {}

// ---- set-up ----

std::expected<void, std::string> SelectionReader::start() {
  Display* r = rd_.get();
  rwin_ = make_window(r);
  clipboard_ = rd_.atom("CLIPBOARD");
  targets_ = rd_.atom("TARGETS");
  incr_ = rd_.atom("INCR");
  rprop_ = rd_.atom("TERVO_SELECTION");
  int error_base = 0;
  if (!XFixesQueryExtension(r, &fixes_event_, &error_base)) return std::unexpected("the X server has no XFixes");
  select_owner_changes(r, rwin_, clipboard_);
  XSync(r, False);
  return {};
}

void SelectionReader::close() {
  XDestroyWindow(rd_.get(), rwin_);
  XSync(rd_.get(), False);
}

// ---- the reads of one change ----

void SelectionReader::begin_reads() {
  std::lock_guard lock(read_mutex_);
  session_open_ = true;
  session_thread_ = std::this_thread::get_id();
  session_any_ = false;
  session_cut_ = false;
  session_change_.reset();
  session_start_ = changes_.count();
  deadline_count_ = 0;
}

Pasteboard::ReadsOfChange SelectionReader::reads_change() {
  std::lock_guard lock(read_mutex_);
  if (!session_open_) return {changes_.count(), false};
  session_open_ = false;
  if (!session_any_) return {session_start_, false};
  // An owner change no longer known (or one from before this connection
  // listened) counts as the change the reads began at.
  return {changes_.count_of(session_change_).value_or(session_start_), session_cut_};
}

void SelectionReader::note_read(const std::optional<OwnerChange>& change) {
  if (!session_open_ || std::this_thread::get_id() != session_thread_) return;
  if (!session_any_) {
    session_any_ = true;
    session_change_ = change;
  } else if (session_change_ != change) {
    session_cut_ = true;
  }
}

// ---- which change a request saw ----

// Notes an owner change the reading connection was told of; the first
// one sent after the server took the request under way closes the
// request's view.
// Gives whether it was an owner change after the request under way (any
// owner change when none is under way).
bool SelectionReader::on_reader_event(const XEvent& ev) {
  if (ev.type != fixes_event_ + XFixesSelectionNotify) return false;
  const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
  if (n.selection != clipboard_) return false;
  const bool after = !request_open_ || n.serial >= request_;
  if (request_open_ && !request_placed_ && after) {
    request_change_ = latest_;
    request_placed_ = true;
  }
  latest_ = owner_change(n);
  return after;
}

// The next request sent on the reading connection is the one whose
// change a read belongs to.
void SelectionReader::open_request() {
  request_ = NextRequest(rd_.get());
  request_open_ = true;
  request_placed_ = false;
}

// Ends the request's view (every notification sent before the server took
// it has been seen by now) and counts it toward the reads of the change.
std::optional<OwnerChange> SelectionReader::close_request() {
  if (!request_placed_) request_change_ = latest_;
  request_open_ = false;
  note_read(request_change_);
  return request_change_;
}

// Takes the notifications already queued (a reply was just read).
void SelectionReader::take_queued() {
  Display* r = rd_.get();
  while (XEventsQueued(r, QueuedAlready) > 0) {
    XEvent ev;
    XNextEvent(r, &ev);
    on_reader_event(ev);
  }
}

// Waits for an event of the reading window matching `match`.
// An owner that lost the selection may go away without answering: once
// another took it, the answer is waited for only a short while longer.
bool SelectionReader::wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline,
                               XEvent& out) {
  Display* r = rd_.get();
  for (;;) {
    while (XPending(r) > 0) {
      XNextEvent(r, &out);
      const bool owner_changed = on_reader_event(out);
      if (match(out)) return true;
      if (owner_changed) deadline = std::min(deadline, Clock::now() + kSupersededWait);
    }
    if (!rd_.wait_event(deadline)) return false;
  }
}

// ---- conversions ----

// The deadline of a reply: the read timeout, and no later than the
// deadline of the change being read.
Clock::time_point SelectionReader::reply_deadline() {
  const std::int64_t now = changes_.count();
  if (deadline_count_ != now) {
    deadline_count_ = now;
    change_deadline_ = Clock::now() + options_.change_timeout;
    change_bytes_ = 0;
  }
  return std::min(Clock::now() + options_.read_timeout, change_deadline_);
}

// Converts CLIPBOARD to `target`; none on refusal, timeout or overflow.
std::optional<Property> SelectionReader::convert(Atom target) {
  Display* r = rd_.get();
  const std::int64_t change = changes_.count();
  const Window owner = XGetSelectionOwner(r, clipboard_);
  XDeleteProperty(r, rwin_, rprop_);
  open_request();
  XConvertSelection(r, clipboard_, target, rprop_, rwin_, CurrentTime);
  XFlush(r);
  XEvent ev;
  const auto deadline = reply_deadline();
  const bool got = wait_for(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == rwin_ && e.xselection.selection == clipboard_ &&
               e.xselection.target == target;
      },
      deadline, ev);
  close_request();
  if (!got) {
    LOG_WARN(kPasteboardLog, "selection owner did not answer in time target={}",
             log::quote_value(rd_.atom_name(target)));
    return std::nullopt;
  }
  if (ev.xselection.property == None) return std::nullopt;
  const std::size_t allowed = read_allowance();
  bool too_large = false;
  auto first = read_property(r, rwin_, rprop_, true, AnyPropertyType, allowed, &too_large);
  if (too_large)
    LOG_WARN(kPasteboardLog, "selection reply larger than {} bytes abandoned target={}", allowed,
             log::quote_value(rd_.atom_name(target)));
  if (!first) return std::nullopt;
  if (first->type != incr_) {
    change_bytes_ += first->bytes.size() + first->items.size() * sizeof(unsigned long);
    return first;
  }
  auto whole = read_incremental(change, owner, allowed);
  if (whole) change_bytes_ += whole->bytes.size();
  return whole;
}

// What the next reply of this change may hold: the reply limit, and what
// is left of the change's.
std::size_t SelectionReader::read_allowance() const {
  const std::size_t left = options_.max_change_bytes > change_bytes_ ? options_.max_change_bytes - change_bytes_ : 0;
  return std::min(options_.max_read_bytes, left);
}

// ---- incremental replies ----

// Waits for the owner's next incremental chunk.
bool SelectionReader::next_chunk() {
  XEvent ev;
  return wait_for(
      [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == rwin_ && e.xproperty.atom == rprop_ &&
               e.xproperty.state == PropertyNewValue;
      },
      reply_deadline(), ev);
}

// Whether the owner that answered is still the owner of the change read.
bool SelectionReader::still_owner(std::int64_t change, Window owner) {
  return changes_.count() == change && XGetSelectionOwner(rd_.get(), clipboard_) == owner;
}

// The chunks of an incremental reply, within the change's deadline and the
// size limit, and only while the owner that started it keeps the
// selection. Nothing is drained after a stop: an owner left waiting gives
// up on its own.
std::optional<Property> SelectionReader::read_incremental(std::int64_t change, Window owner, std::size_t limit) {
  auto reply = read_chunks(change, owner, limit);
  // An owner cut off may go on writing into the property: later replies
  // go to a fresh one.
  if (!reply) rprop_ = rd_.atom("TERVO_SELECTION_" + std::to_string(++abandoned_transfers_));
  return reply;
}

std::optional<Property> SelectionReader::read_chunks(std::int64_t change, Window owner, std::size_t limit) {
  Display* r = rd_.get();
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
    auto piece = read_property(r, rwin_, rprop_, true, AnyPropertyType, limit - out.bytes.size(), &too_large);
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

// ---- what the callers read ----

std::optional<std::vector<std::string>> SelectionReader::target_names() {
  const std::int64_t now = changes_.count();
  if (cached_count_ == now && now != 0) {
    note_read(cached_change_);
    return cached_targets_;
  }
  Display* r = rd_.get();
  open_request();
  const Window owner = XGetSelectionOwner(r, clipboard_);
  take_queued();
  const auto seen = close_request();
  if (owner == None) {
    cached_count_ = now;
    cached_change_ = seen;
    cached_targets_.clear();
    return cached_targets_;
  }
  auto reply = convert(targets_);
  const auto answered = request_change_;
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
  cached_count_ = now;
  cached_change_ = answered;
  cached_targets_ = names;
  return names;
}

std::optional<Bytes> SelectionReader::read_target(std::string_view name) {
  auto reply = convert(rd_.atom(name));
  if (!reply || reply->format != 8) return std::nullopt;
  return std::move(reply->bytes);
}

}  // namespace tervo::platform::x11
