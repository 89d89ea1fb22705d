/*
 * Turns changes of the mount table into volume events on a background thread. run() keeps the last
 * parsed table, sleeps in poll() until the kernel signals a change or the destructor writes to the
 * eventfd, then passes the old and new tables to changes() and calls the observers with the
 * result. The observer list is shared between threads and guarded by the mutex.
 */
#include "platform/linux/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tervo::platform::mounts {

namespace {

// The same descriptor is read again after each change, so it must be rewound first. A failed seek
// gives an empty string, and a read error gives the text collected so far.
std::string read_table(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::vector<MountEntry> parse(std::string_view mountinfo) {
  std::vector<MountEntry> entries;
  while (!mountinfo.empty()) {
    const auto eol = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, eol);
    mountinfo = eol == std::string_view::npos ? std::string_view() : mountinfo.substr(eol + 1);
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const auto sp = line.find(' ');
      fields.push_back(line.substr(0, sp));
      line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // The number of optional fields varies, so the source is found from the dash and not by a
    // fixed index. "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" gives id 36, source /dev/sda1 and
    // mount point /mnt; shorter or dashless lines are skipped.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
    entries.push_back({std::string(fields[0]), std::string(*(dash + 2)), std::string(fields[4])});
  }
  return entries;
}

// Mounts are matched by id, and each kind of event is reported at most once however many mounts
// changed. Id 36 of /dev/sdb1 at /a replaced by id 41 at /b gives only Renamed; the same source
// back at /a under a new id gives Unmounted and Mounted.
std::vector<VolumeEvent> changes(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after) {
  auto has_id = [](const std::vector<MountEntry>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const MountEntry& e) { return e.id == id; });
  };
  bool unmounted = false;
  bool mounted = false;
  bool renamed = false;
  for (const auto& gone : before) {
    if (has_id(after, gone.id)) continue;
    const bool moved = std::any_of(after.begin(), after.end(), [&](const MountEntry& e) {
      return !has_id(before, e.id) && e.source == gone.source && e.mount_point != gone.mount_point;
    });
    (moved ? renamed : unmounted) = true;
  }
  for (const auto& added : after) {
    if (has_id(before, added.id)) continue;
    // Mirror of the test above: without it the new half of a rename would also count as a mount.
    const bool moved = std::any_of(before.begin(), before.end(), [&](const MountEntry& e) {
      return !has_id(after, e.id) && e.source == added.source && e.mount_point != added.mount_point;
    });
    if (!moved) mounted = true;
  }
  std::vector<VolumeEvent> events;
  if (unmounted) events.push_back(VolumeEvent::Unmounted);
  if (mounted) events.push_back(VolumeEvent::Mounted);
  if (renamed) events.push_back(VolumeEvent::Renamed);
  return events;
}

MountWatcher::MountWatcher(std::string table) : table_(std::move(table)) {
  // Created before the thread starts, because run() polls it.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

MountWatcher::~MountWatcher() {
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  // Join before closing: run() may still be polling the descriptor. The eventfd stays readable
  // once written, so a stop sent before poll() begins is not lost.
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void MountWatcher::observe(std::function<void(VolumeEvent)> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void MountWatcher::run() {
  const int fd = ::open(table_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // The baseline: mounts already present at this point produce no events.
  auto last = parse(read_table(fd));
  for (;;) {
    pollfd fds[2] = {{fd, POLLPRI, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // The kernel reports a changed mount table as POLLPRI and POLLERR, so POLLERR is a normal
    // signal here, not a failure.
    if (!(fds[0].revents & (POLLPRI | POLLERR))) continue;
    auto now = parse(read_table(fd));
    const auto events = changes(last, now);
    last = std::move(now);
    // Observers are called on this thread from a copy, with the mutex released, so one that calls
    // observe() does not deadlock.
    std::vector<std::function<void(VolumeEvent)>> observers;
    {
      std::lock_guard lock(mutex_);
      observers = observers_;
    }
    for (const auto event : events) {
      for (const auto& observer : observers) observer(event);
    }
  }
  ::close(fd);
}

}  // namespace tervo::platform::mounts
