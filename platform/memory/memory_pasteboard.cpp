/*
 * Holds scripted content behind one mutex and serves reads in fixed steps: run the before-read
 * hook unlocked, take the lock, count the read, then answer. Between begin_reads() and
 * reads_change(), reads on the opening thread are tied to the change the first one saw, and they
 * answer none once the counter moves on. Writes replace the content and add to a log, and wakes go
 * out after the lock is released.
 */
#include "platform/memory/memory_pasteboard.h"

#include <algorithm>

#include "platform/common/file_url.h"

namespace tervo::platform::memory {

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

void MemoryPasteboard::copy(std::vector<Flavour> flavours, std::vector<PasteboardUrl> urls) {
  {
    std::lock_guard lock(mutex_);
    flavours_ = std::move(flavours);
    urls_ = std::move(urls);
    // Moved under the same lock as the content, so a reader cannot pair new content with the old
    // count.
    ++count_;
  }
  wakes_.notify();
}

void MemoryPasteboard::copy_text(std::string_view text) { copy({{std::string(kTypeString), bytes_of(text)}}); }

void MemoryPasteboard::touch() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  wakes_.notify();
}

void MemoryPasteboard::set_types_unreadable(bool on) {
  std::lock_guard lock(mutex_);
  types_unreadable_ = on;
}

void MemoryPasteboard::set_unreadable(std::string type) {
  std::lock_guard lock(mutex_);
  unreadable_.insert(std::move(type));
}

void MemoryPasteboard::set_refuse_writes(bool on) {
  std::lock_guard lock(mutex_);
  refuse_writes_ = on;
}

void MemoryPasteboard::set_before_read(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  before_read_ = std::move(hook);
}

// Works on a copy of the hook with the lock released, so the hook may call copy() or even replace
// itself. The readers call this before they lock, so a copy made by the hook is what that read
// then meets.
void MemoryPasteboard::before_read(std::string_view what) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_read_;
  }
  if (hook) hook(what);
}

// There is one set of session fields, so a second call restarts the session and hands it to the
// calling thread.
void MemoryPasteboard::begin_reads() {
  std::lock_guard lock(mutex_);
  reads_open_ = true;
  reads_thread_ = std::this_thread::get_id();
  reads_seen_ = 0;
  reads_cut_ = false;
}

Pasteboard::ReadsOfChange MemoryPasteboard::reads_change() {
  std::lock_guard lock(mutex_);
  // With no read made since begin_reads(), the current count is reported instead.
  const ReadsOfChange seen{reads_seen_ != 0 ? reads_seen_ : count_, reads_cut_};
  reads_open_ = false;
  return seen;
}

std::vector<MemoryPasteboard::Write> MemoryPasteboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<Flavour> MemoryPasteboard::content() const {
  std::lock_guard lock(mutex_);
  return flavours_;
}

std::vector<PasteboardUrl> MemoryPasteboard::urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

int MemoryPasteboard::reads_of(std::string_view type) const {
  std::lock_guard lock(mutex_);
  for (const auto& [t, n] : reads_)
    if (t == type) return n;
  return 0;
}

std::int64_t MemoryPasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return count_;
}

ChangeSubscription MemoryPasteboard::subscribe_changes(ChangeWake wake) { return wakes_.add(std::move(wake)); }

std::optional<std::vector<std::string>> MemoryPasteboard::types() {
  before_read("types");
  std::lock_guard lock(mutex_);
  // count_read() stands first so that a read is counted even when the types are set unreadable.
  if (!count_read("types") || types_unreadable_) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(flavours_.size());
  for (const auto& f : flavours_) out.push_back(f.type);
  return out;
}

// The pointer goes into flavours_ and holds only while mutex_ is held, so callers copy the data
// out before they return. With duplicate types the first one is found.
const Flavour* MemoryPasteboard::find(std::string_view type) const {
  if (unreadable_.contains(type)) return nullptr;
  auto it = std::find_if(flavours_.begin(), flavours_.end(), [&](const Flavour& f) { return f.type == type; });
  return it == flavours_.end() ? nullptr : &*it;
}

bool MemoryPasteboard::count_read(std::string_view type) {
  auto read = std::find_if(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == type; });
  if (read != reads_.end())
    ++read->second;
  else
    reads_.emplace_back(std::string(type), 1);
  // Reads outside a session, or from another thread, are counted but never cut.
  if (!reads_open_ || std::this_thread::get_id() != reads_thread_) return true;
  // Zero can mean "none yet" because count_ starts at 1 and only grows. Example: the first read
  // sees 4, a copy moves the count to 5, and the next read finds 4 against 5, sets the cut and
  // answers none, as do later reads until begin_reads().
  if (reads_seen_ == 0) reads_seen_ = count_;
  if (reads_seen_ != count_) reads_cut_ = true;
  return !reads_cut_;
}

std::optional<std::string> MemoryPasteboard::string_for_type(std::string_view type) {
  before_read(type);
  std::lock_guard lock(mutex_);
  const Flavour* f = count_read(type) ? find(type) : nullptr;
  if (f == nullptr) return std::nullopt;
  return std::string(f->data.begin(), f->data.end());
}

std::optional<Bytes> MemoryPasteboard::data_for_type(std::string_view type) {
  before_read(type);
  std::lock_guard lock(mutex_);
  const Flavour* f = count_read(type) ? find(type) : nullptr;
  if (f == nullptr) return std::nullopt;
  return f->data;
}

std::optional<std::vector<PasteboardUrl>> MemoryPasteboard::read_urls() {
  before_read("urls");
  std::lock_guard lock(mutex_);
  // An empty list answers none, not an empty vector.
  if (!count_read("urls") || urls_.empty()) return std::nullopt;
  return urls_;
}

std::optional<Bytes> MemoryPasteboard::native_image() {
  before_read("native image");
  std::lock_guard lock(mutex_);
  if (!count_read("native image")) return std::nullopt;
  // Tried in this order, and a type set unreadable is passed over for the next. The read is
  // counted under "native image", not under the type served.
  for (std::string_view type : {kTypeTiff, kTypeJpeg, std::string_view("public.gif")})
    if (const Flavour* f = find(type)) return f->data;
  return std::nullopt;
}

// Does not look at refuse_writes_, so a refused write that follows a clear leaves the pasteboard
// empty.
bool MemoryPasteboard::clear() {
  std::lock_guard lock(mutex_);
  flavours_.clear();
  urls_.clear();
  ++count_;
  writes_.push_back(Write{Write::Kind::Clear, {}, {}});
  return true;
}

// Leaves count_ alone, so clear() followed by a write moves the counter once. A refusal returns
// before anything is changed, logged or woken.
bool MemoryPasteboard::write_item(std::span<const Flavour> flavours) {
  {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return false;
    flavours_.assign(flavours.begin(), flavours.end());
    urls_.clear();
    writes_.push_back(Write{Write::Kind::Item, flavours_, {}});
  }
  wakes_.notify();
  return true;
}

// For "/a" and "/b" this yields the file URL of "/a", the text "/a" and "/b" on two lines, and two
// URL objects. An empty list leaves the content empty but is still logged and still wakes.
bool MemoryPasteboard::write_file_urls(std::span<const std::string> paths) {
  {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return false;
    flavours_.clear();
    urls_.clear();
    // One type entry for the list, as a pasteboard lists each type once,
    // and the paths as text, one a line.
    if (!paths.empty()) flavours_.push_back({std::string(kTypeFileUrl), bytes_of(path_to_file_url(paths.front()))});
    std::string text;
    for (const auto& p : paths) {
      urls_.push_back({true, p, path_to_file_url(p)});
      if (!text.empty()) text += '\n';
      text += p;
    }
    if (!paths.empty()) flavours_.push_back({std::string(kTypeString), bytes_of(text)});
    writes_.push_back(Write{Write::Kind::FileUrls, {}, {paths.begin(), paths.end()}});
  }
  wakes_.notify();
  return true;
}

void MemoryPasteboard::set_tracks_deliveries(bool on) {
  std::lock_guard lock(mutex_);
  tracks_deliveries_ = on;
}

void MemoryPasteboard::deliver(std::optional<std::int32_t> pid, std::optional<std::uint64_t> window) {
  std::lock_guard lock(mutex_);
  // Logged even while tracking is off; the switch only governs delivery_mark().
  deliveries_.push_back({pid, window});
}

std::optional<std::uint64_t> MemoryPasteboard::delivery_mark() {
  std::lock_guard lock(mutex_);
  if (!tracks_deliveries_) return std::nullopt;
  // The mark is the index the next delivery will take, so delivered_since() can start its scan
  // right there.
  return deliveries_.size();
}

bool MemoryPasteboard::delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                                       std::optional<std::uint64_t> window) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = mark; i < deliveries_.size(); ++i) {
    const auto& [to_pid, to_window] = deliveries_[i];
    // With neither argument, one delivery after the mark is enough. With both, a match on either
    // suffices. The leading checks keep an unknown pid or window from matching another unknown
    // one.
    if ((!pid && !window) || (window && to_window == window) || (pid && to_pid == pid)) return true;
  }
  return false;
}

}  // namespace tervo::platform::memory
