/*
 * Appends log lines to main.log while limiting repeats, file size and total disk use.
 * RotatingMakeWriter takes a lock and calls write, which folds recent repeats into runs; new lines
 * and repeat markers go on to write_chunk, which handles the day change, then the caps, then the
 * file size, then the append. Those limits rest on byte counters, so code that appends to the file
 * must move them too; measure rebuilds the day and total counts from the folder.
 */
#include "core/src/logging/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/src/logging/format.h"

namespace tervo::logging::writer {
namespace fs = std::filesystem;

namespace {

Error last_error() { return Error(errno, std::generic_category()); }

// O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link. The
// retry uses O_EXCL, so something put there after the unlink makes it fail instead of being
// opened. The mode 0600 counts only for a newly created file, hence restrict_file after a creating
// call.
std::expected<int, Error> open_append(const fs::path& path, bool create) {
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && create) {
    // A link in the log's place is removed, never written through.
    std::fprintf(stderr, "tervo: removed a link in place of %s\n", path.filename().c_str());
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    fd = ::open(path.c_str(), flags | O_EXCL, 0600);
  }
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

bool is_log_name(std::string_view name) {
  return name == "main.log" || (name.starts_with("main-") && name.ends_with(".log"));
}

// Owner-only mode on a log file. The writer's lock may be held, so a failure
// is reported on standard error, never through the log.
void restrict_file(int fd, const fs::path& path) {
  if (::fchmod(fd, 0600) != 0) {
    const auto err = last_error();
    std::fprintf(stderr, "perms: restrict failed for %s: %s\n", path.filename().c_str(), err.message().c_str());
  }
}

// A write may take only part of the bytes, so the loop goes on with the rest; an interrupted call
// is retried.
std::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool can_query(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// YYYY-MM-DD as days since the epoch, when it names a real date.
std::optional<std::int64_t> parse_ymd(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2))) {
    return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (char c : s.substr(at, len)) v = v * 10 + (c - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day date{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                            day{static_cast<unsigned>(num(8, 2))}};
  // Digits alone are not enough: 2023-02-30 gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch().count();
}

std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

std::string ymd(std::int64_t ms_since_epoch) {
  using namespace std::chrono;
  const year_month_day date{floor<days>(sys_time<milliseconds>{milliseconds{ms_since_epoch}})};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

RotatingWriter::RotatingWriter(fs::path folder, Clock clock)
    : folder_(std::move(folder)), active_(folder_ / "main.log"), clock_(std::move(clock)) {}

// The source keeps descriptor -1 and zero dropped counts, so its destructor neither closes the
// file nor reports the same drops again. Returning the local writer from open relies on this.
RotatingWriter::RotatingWriter(RotatingWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      active_(std::move(other.active_)),
      current_date_(std::move(other.current_date_)),
      runs_(std::move(other.runs_)),
      clock_(std::move(other.clock_)),
      bytes_written_(other.bytes_written_),
      day_bytes_(other.day_bytes_),
      total_bytes_(other.total_bytes_),
      dropped_lines_(std::exchange(other.dropped_lines_, 0)),
      dropped_bytes_(std::exchange(other.dropped_bytes_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

RotatingWriter& RotatingWriter::operator=(RotatingWriter&& other) noexcept {
  if (this != &other) {
    report_dropped();
    if (fd_ >= 0) ::close(fd_);
    folder_ = std::move(other.folder_);
    active_ = std::move(other.active_);
    current_date_ = std::move(other.current_date_);
    runs_ = std::move(other.runs_);
    clock_ = std::move(other.clock_);
    bytes_written_ = other.bytes_written_;
    day_bytes_ = other.day_bytes_;
    total_bytes_ = other.total_bytes_;
    dropped_lines_ = std::exchange(other.dropped_lines_, 0);
    dropped_bytes_ = std::exchange(other.dropped_bytes_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RotatingWriter::~RotatingWriter() {
  report_dropped();
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RotatingWriter, Error> RotatingWriter::open(const fs::path& folder, Clock clock) {
  sweep_retention(folder, clock);
  RotatingWriter w(folder, std::move(clock));
  const auto today = ymd(w.clock_());

  struct stat st;
  bool start_new = true;
  // lstat describes the link itself; stat alone would describe its target, which could then be
  // continued or archived.
  if (::lstat(w.active_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Not ours to continue or archive: open_append replaces the link.
  } else if (::stat(w.active_.c_str(), &st) == 0) {
    // The last write decides the date: a main.log last modified on 2024-05-01 and opened on
    // 2024-05-03 becomes main-2024-05-01.log.
    const auto modified = ymd(mtime_ms(st));
    if (modified == today) {
      auto fd = open_append(w.active_, false);
      if (!fd) return std::unexpected(fd.error());
      w.fd_ = *fd;
      struct stat now_st;
      w.bytes_written_ = ::fstat(w.fd_, &now_st) == 0 ? static_cast<std::uint64_t>(now_st.st_size) : 0;
      start_new = false;
    } else if (auto archived = archive_active(folder, w.active_, modified); !archived) {
      return std::unexpected(archived.error());
    }
  }
  if (start_new) {
    auto fd = open_append(w.active_, true);
    if (!fd) return std::unexpected(fd.error());
    w.fd_ = *fd;
    restrict_file(w.fd_, w.active_);
    w.bytes_written_ = 0;
  }
  w.current_date_ = today;
  w.measure();
  return w;
}

// Needs current_date_ and bytes_written_ to be set first: main.log counts toward the total by its
// size on disk, but toward the day through bytes_written_, as its name carries no date. Links and
// other non-regular files are left out.
void RotatingWriter::measure() {
  day_bytes_ = 0;
  total_bytes_ = 0;
  const auto today_prefix = "main-" + current_date_ + ".";
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_log_name(name)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    total_bytes_ += size;
    if (name.starts_with(today_prefix) || name == "main-" + current_date_ + ".log") day_bytes_ += size;
  }
  day_bytes_ += bytes_written_;  // main.log always holds today's lines
}

// Goes straight to write_all, because write_chunk would drop this line too while a cap is reached.
// Without a descriptor, as in a moved-from writer, it returns before using the clock.
void RotatingWriter::report_dropped() {
  if (dropped_lines_ == 0 || fd_ < 0) return;
  std::string line = format::timestamp_at(clock_());
  line += fmt::format("  WARN   logging    log.dropped lines={} bytes={}\n", dropped_lines_, dropped_bytes_);
  dropped_lines_ = 0;
  dropped_bytes_ = 0;
  if (write_all(fd_, line)) {
    bytes_written_ += line.size();
    day_bytes_ += line.size();
    total_bytes_ += line.size();
  }
}

// The first copy is written at once and opens a run with count 0; later copies only raise the
// count, which is not reset by a marker. A line followed by 150 quick copies gives the line, then
// repeated=100, then repeated=150 when the run closes.
std::expected<std::size_t, Error> RotatingWriter::write(std::string_view line) {
  if (line.empty()) return 0;
  const auto tail = line.size() >= kTimestampBytes ? line.substr(kTimestampBytes) : line;
  const auto now = clock_();

  // Runs not seen for more than the window are closed (and reported).
  for (std::size_t i = 0; i < runs_.size();) {
    // The window starts at the last copy, not the first, so a steady burst stays open. A run last
    // seen at 10000 ms is kept at 12000 and closed at 12001.
    if (now - runs_[i].last_seen_ms > kRepeatWindowMs) {
      if (auto closed = close_run(i); !closed) return std::unexpected(closed.error());
      i = 0;
    } else {
      ++i;
    }
  }

  for (std::size_t i = 0; i < runs_.size(); ++i) {
    auto& run = runs_[i];
    if (run.line.size() != tail.size() || run.line != tail) continue;
    run.count += 1;
    run.last_seen_ms = now;
    if (run.count % kMarkerEvery == 0) {
      if (auto marked = write_repeat_marker(i); !marked) return std::unexpected(marked.error());
    }
    return line.size();
  }

  // A new line needs a free place, so the run seen longest ago is closed early, with its pending
  // marker.
  if (runs_.size() >= kMaxRuns) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < runs_.size(); ++i) {
      if (runs_[i].last_seen_ms < runs_[oldest].last_seen_ms) oldest = i;
    }
    if (auto closed = close_run(oldest); !closed) return std::unexpected(closed.error());
  }
  runs_.push_back(Run{std::string(tail), now, 0});
  return write_chunk(line);
}

std::expected<std::size_t, Error> RotatingWriter::write_chunk(std::string_view bytes) {
  const auto today = ymd(clock_());
  // The order matters. The drop count goes into the old day's file before that is archived. The
  // date moves only once rotate succeeds, so a failure is retried at the next write. The sweep
  // precedes measure so that deleted archives no longer count, and measure needs the new date.
  if (today != current_date_) {
    report_dropped();
    const auto old = current_date_;
    if (auto rotated = rotate(old); !rotated) return std::unexpected(rotated.error());
    current_date_ = today;
    sweep_retention(folder_, clock_);
    measure();
  }
  // Reaching a cap exactly is allowed: with 100 bytes left, a line of 100 is written and one of
  // 101 dropped. A dropped line is answered as taken, so the caller sees no error.
  if (day_bytes_ + bytes.size() > kMaxDayBytes || total_bytes_ + bytes.size() > kMaxTotalBytes) {
    ++dropped_lines_;
    dropped_bytes_ += bytes.size();
    return bytes.size();
  }
  // The test for zero keeps a single line above kMaxFileBytes from archiving an empty file. The
  // day and total counts stay as they are, since the archived bytes still belong to both.
  if (bytes_written_ != 0 && bytes_written_ + bytes.size() > kMaxFileBytes) {
    if (auto rotated = rotate(current_date_); !rotated) return std::unexpected(rotated.error());
  }
  if (auto written = write_all(fd_, bytes); !written) return std::unexpected(written.error());
  bytes_written_ += bytes.size();
  day_bytes_ += bytes.size();
  total_bytes_ += bytes.size();
  return bytes.size();
}

// The marker goes to write_chunk and not to write, which would take it for a new line and open a
// run for it.
std::expected<void, Error> RotatingWriter::write_repeat_marker(std::size_t run) {
  const auto& r = runs_.at(run);
  std::string_view line = r.line;
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto marker = format::timestamp_at(clock_());
  marker += line;
  marker += fmt::format(" repeated={}\n", r.count);
  if (auto written = write_chunk(marker); !written) return std::unexpected(written.error());
  return {};
}

std::expected<void, Error> RotatingWriter::close_run(std::size_t run) {
  // A count of 0 has nothing to report, and a multiple of kMarkerEvery was reported when reached:
  // 100 writes nothing here, 37 writes repeated=37.
  if (runs_.at(run).count % kMarkerEvery != 0) {
    if (auto marked = write_repeat_marker(run); !marked) return marked;
  }
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
  return {};
}

std::expected<void, Error> RotatingWriter::rotate(std::string_view date) {
  if (auto archived = archive_active(folder_, active_, date); !archived) {
    std::fprintf(stderr, "tervo: log rotation failed, continuing on the active log: %s\n",
                 archived.error().message().c_str());
    if (auto made = create_private_folder(folder_); !made) return made;
  }
  auto fd = open_append(active_, true);
  if (!fd) return std::unexpected(fd.error());
  restrict_file(*fd, active_);
  // The old descriptor is closed only once the new one is open, so a failed open leaves the writer
  // with its previous file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = *fd;
  bytes_written_ = 0;
  return {};
}

std::expected<void, Error> archive_active(const fs::path& folder, const fs::path& active, std::string_view date) {
  auto candidate = folder / fmt::format("main-{}.log", date);
  // rename replaces an existing target, so a free name is looked for first: main-2024-05-01.log,
  // then main-2024-05-01.0.log, then main-2024-05-01.1.log.
  for (std::uint64_t n = 0; can_query(candidate); ++n) {
    candidate = folder / fmt::format("main-{}.{}.log", date, n);
  }
  if (::rename(active.c_str(), candidate.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

void sweep_retention(const fs::path& folder, const Clock& clock) {
  const auto cutoff = clock() - kRetentionMs;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // main.log lacks the dash, so the active file is not a candidate. Between prefix and suffix
    // stands a date, perhaps with a number as in 2024-05-01.3; other names are left alone.
    if (name.size() < 9 || !name.starts_with("main-") || !name.ends_with(".log")) continue;
    std::string_view date = std::string_view(name).substr(5, name.size() - 9);
    if (const auto dot = date.find('.'); dot != std::string_view::npos) {
      if (!all_digits(date.substr(dot + 1))) continue;
      date = date.substr(0, dot);
    }
    const auto days = parse_ymd(date);
    if (!days) continue;
    // An archive is judged by the start of its day. At noon on 8 May the cutoff is noon on 1 May,
    // so the archive of 1 May goes and that of 2 May stays.
    if (*days * 86'400'000 < cutoff) ::unlink(it->path().c_str());
  }
}

std::expected<void, Error> create_private_folder(const fs::path& folder) {
  // The log folder itself is ours: a link in its place is removed, never
  // followed (the folders above it are the user's to arrange).
  struct stat own;
  if (::lstat(folder.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    std::fprintf(stderr, "tervo: removed a link in place of the log folder %s\n", folder.filename().c_str());
    if (::unlink(folder.c_str()) != 0) return std::unexpected(last_error());
  }
  fs::path partial;
  // The path is built up part by part. An existing part is accepted when it is a directory, also
  // through a link, and keeps its mode; 0700 applies to the parts created here.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st;
    if (::stat(partial.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(Error(ENOTDIR, std::generic_category()));
  }
  return {};
}

RotatingMakeWriter::RotatingMakeWriter(RotatingWriter writer) : shared_(std::make_shared<Shared>(std::move(writer))) {}

std::expected<void, Error> RotatingMakeWriter::write_line(std::string_view line) const {
  // Copies of this object share one writer, so the lock spans the whole write: runs, counters and
  // descriptor must change together.
  std::lock_guard lock(shared_->mutex);
  if (auto written = shared_->writer.write(line); !written) return std::unexpected(written.error());
  return {};
}

}  // namespace tervo::logging::writer
