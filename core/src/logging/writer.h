// The log files: `main.log` in the log folder, archived as main-YYYY-MM-DD.log
// (then main-YYYY-MM-DD.N.log) when the UTC date changes or the file would pass
// 5 MiB; archives older than seven days are deleted. Bursts of identical lines
// are collapsed into counted "repeated=N" markers.
//
// The writer never logs through the logging pipeline (it sits at its end); its
// only report channel is standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/src/util/clock.h"

namespace tervo::logging::writer {

inline constexpr std::uint64_t kMaxFileBytes = 5 * 1024 * 1024;
inline constexpr std::int64_t kRepeatWindowMs = 2000;
inline constexpr std::size_t kMaxRuns = 4;
inline constexpr std::uint32_t kMarkerEvery = 100;
inline constexpr std::int64_t kRetentionMs = 7LL * 24 * 60 * 60 * 1000;
// Caps on what reaches the disk: the bytes of one UTC day (all its files),
// and the bytes of every log file in the folder together. Lines past a cap
// are dropped and counted; the count is written once, as
// "log.dropped lines={} bytes={}", when the day changes or the writer closes.
inline constexpr std::uint64_t kMaxDayBytes = 20 * 1024 * 1024;
inline constexpr std::uint64_t kMaxTotalBytes = 100 * 1024 * 1024;
// Lines are compared without their leading timestamp.
inline constexpr std::size_t kTimestampBytes = 24;

using Error = std::error_code;

// The UTC date of an instant as YYYY-MM-DD.
std::string ymd(std::int64_t ms_since_epoch);

// A line seen recently, and how many identical copies were suppressed since.
struct Run {
  std::string line;  // without the timestamp, line feed included
  std::int64_t last_seen_ms = 0;
  std::uint32_t count = 0;
};

class RotatingWriter {
 public:
  // Opening at start-up: sweeps old archives, then continues `main.log` when
  // it was last modified today (UTC), or archives it under its own date and
  // starts a new one. The folder must exist.
  static std::expected<RotatingWriter, Error> open(const std::filesystem::path& folder, Clock clock = system_clock());

  RotatingWriter(RotatingWriter&& other) noexcept;
  RotatingWriter& operator=(RotatingWriter&& other) noexcept;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;
  ~RotatingWriter();

  // Takes one formatted line (timestamp first, line feed last). A line that
  // repeats a recent one is counted instead of written; all its bytes are
  // reported taken either way.
  std::expected<std::size_t, Error> write(std::string_view line);
  // Rotation check, then an unbuffered append to the active file.
  std::expected<std::size_t, Error> write_chunk(std::string_view bytes);
  std::expected<void, Error> write_repeat_marker(std::size_t run);
  // Writes the run's pending marker (if any copies are not yet reported) and forgets it.
  std::expected<void, Error> close_run(std::size_t run);
  // Archives `main.log` under `date` and opens a fresh one.
  std::expected<void, Error> rotate(std::string_view date);

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& current_date() const { return current_date_; }
  const std::vector<Run>& runs() const { return runs_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint64_t dropped_lines() const { return dropped_lines_; }

 private:
  RotatingWriter(std::filesystem::path folder, Clock clock);
  std::filesystem::path folder_;
  std::filesystem::path active_;
  std::string current_date_;
  std::vector<Run> runs_;
  Clock clock_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t day_bytes_ = 0;    // written under current_date_, archives included
  std::uint64_t total_bytes_ = 0;  // every log file of the folder
  std::uint64_t dropped_lines_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  int fd_ = -1;

  // Writes the dropped count, when there is one, past the caps.
  void report_dropped();
  // Re-reads the sizes of the folder's log files.
  void measure();
};

// Renames `active` to folder/main-<date>.log, or to the first free
// folder/main-<date>.<n>.log when that name is taken.
std::expected<void, Error> archive_active(const std::filesystem::path& folder, const std::filesystem::path& active,
                                          std::string_view date);

// Creates the folder and its missing parents, owner-only (0700) from the start.
std::expected<void, Error> create_private_folder(const std::filesystem::path& folder);

// Deletes archives whose date began more than seven days before now. Never fails.
void sweep_retention(const std::filesystem::path& folder, const Clock& clock);

// The shared writer as the file output sees it: one line per locked call.
class RotatingMakeWriter {
 public:
  explicit RotatingMakeWriter(RotatingWriter writer);
  std::expected<void, Error> write_line(std::string_view line) const;

 private:
  struct Shared {
    explicit Shared(RotatingWriter w) : writer(std::move(w)) {}
    std::mutex mutex;
    RotatingWriter writer;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tervo::logging::writer
