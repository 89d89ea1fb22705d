/*
 * Turns a window's place into one small JSON object and back, and moves it to disk in two steps.
 * save() only parks the newest geometry in pending_ and raises a counter; a detached thread wakes
 * on the counter, waits until 500 ms pass without another note and calls write_pending(), which
 * can also be called directly to flush. Two mutexes share the work: the one in WindowBounds guards
 * saved_ and pending_, the one in Saver guards the counter and the closed flag, and neither is
 * taken while the other is held.
 */
#include "core/src/windows/window_bounds.h"

#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "core/src/files/no_follow.h"
#include "platform/common/private_files.h"

namespace tervo::window_bounds {

namespace {

constexpr auto kQuiet = std::chrono::milliseconds(500);

template <class T>
std::optional<T> integer_in_range(const json::Value& v) {
  if (v.is_int()) {
    const long long n = v.as_int();
    // The lower bound is compared signed, the upper one unsigned. The n > 0 guard keeps a negative
    // n from turning huge in that cast: -5 passes for int32_t, while uint32_t refuses it as below
    // 0.
    if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
        (n > 0 &&
         static_cast<unsigned long long>(n) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))) {
      return std::nullopt;
    }
    return static_cast<T>(n);
  }
  if (v.is_uint()) {
    const unsigned long long n = v.as_uint();
    if (n > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string serialise(const Saved& s) {
  return fmt::format(R"({{"unit":"points","x":{},"y":{},"width":{},"height":{}}})", s.x, s.y, s.width, s.height);
}

std::optional<Saved> parse(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::Reject;
  auto value = json::parse(text, options);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& object = value->as_object();
  const json::Value* unit = object.find("unit");
  if (unit == nullptr || !unit->is_string() || unit->as_string() != "points") return std::nullopt;
  const json::Value* x = object.find("x");
  const json::Value* y = object.find("y");
  const json::Value* w = object.find("width");
  const json::Value* h = object.find("height");
  if (!x || !y || !w || !h) return std::nullopt;
  auto xi = integer_in_range<std::int32_t>(*x);
  auto yi = integer_in_range<std::int32_t>(*y);
  auto wi = integer_in_range<std::uint32_t>(*w);
  auto hi = integer_in_range<std::uint32_t>(*h);
  if (!xi || !yi || !wi || !hi) return std::nullopt;
  return Saved{*xi, *yi, *wi, *hi};
}

// The saver's wake-ups: a counter of notifications and a closed flag.
struct WindowBounds::Saver {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t notes = 0;
  bool closed = false;
};

std::shared_ptr<WindowBounds> WindowBounds::create(const std::filesystem::path& folder, std::string_view file) {
  std::shared_ptr<WindowBounds> bounds(new WindowBounds(folder / file));
  // A link in the file's place is dropped unread: the next save writes a file of ours.
  if (auto text = no_follow::read_file(bounds->path_)) bounds->saved_ = parse(*text);
  auto saver = std::make_shared<Saver>();
  bounds->saver_ = saver;
  std::weak_ptr<WindowBounds> weak = bounds;
  try {
    std::thread([saver, weak] {
      std::unique_lock lock(saver->mutex);
      for (;;) {
        saver->cv.wait(lock, [&] { return saver->notes > 0 || saver->closed; });
        if (saver->closed && saver->notes == 0) return;
        // Every notification inside the quiet period starts it again.
        for (;;) {
          // Notes at 0 ms and 300 ms lead to one write at about 800 ms.
          const std::uint64_t seen = saver->notes;
          const bool noted = saver->cv.wait_for(lock, kQuiet, [&] { return saver->notes != seen || saver->closed; });
          if (!noted || saver->closed) break;
        }
        // Cleared before the lock is released, so a save() arriving during the write raises the
        // count again and gets its own round.
        saver->notes = 0;
        const bool closed = saver->closed;
        lock.unlock();
        // The lock must be free here: strong may be the last owner, and then ~WindowBounds runs on
        // this thread and takes the same mutex.
        if (auto strong = weak.lock()) strong->write_pending();
        lock.lock();
        if (closed) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a saver the geometry is still written on close and at shutdown.
  }
  return bounds;
}

WindowBounds::~WindowBounds() {
  if (!saver_) return;
  std::lock_guard lock(saver_->mutex);
  saver_->closed = true;
  // With the count at zero the thread leaves without writing. A geometry still pending is not
  // saved here, so write_pending() has to come before the last owner lets go.
  saver_->notes = 0;
  saver_->cv.notify_all();
}

void WindowBounds::save(const Saved& geometry) {
  {
    std::lock_guard lock(mutex_);
    pending_ = geometry;
  }
  if (!saver_) return;
  std::lock_guard lock(saver_->mutex);
  ++saver_->notes;
  saver_->cv.notify_all();
}

void WindowBounds::write_pending() {
  std::optional<Saved> taken;
  {
    std::lock_guard lock(mutex_);
    // The exchange under the lock gives each geometry to one caller when the saver and a flush
    // meet. The file is written after the lock is released, so save() does not wait for the disk.
    taken = std::exchange(pending_, std::nullopt);
    if (!taken) return;
    saved_ = taken;
  }
  // A failed write is dropped: the next move or resize tries again.
  (void)platform::write_private(path_, serialise(*taken));
}

std::optional<Saved> WindowBounds::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

}  // namespace tervo::window_bounds
