// Runs a helper program of ours as a child process for work on untrusted
// input: argv only (no shell), standard input from the given bytes, standard
// output collected up to a cap, an address-space and CPU limit, no files
// written, and a wall-clock deadline after which the child is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tervo::platform::child {

struct Limits {
  std::chrono::milliseconds timeout{10000};
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
  unsigned cpu_seconds = 10;
  std::size_t max_output = std::size_t{64} << 20;
};

struct Result {
  enum class End { Exited, Signalled, TimedOut, Overflow, StartFailed };
  End end = End::StartFailed;
  int code = 0;  // the exit status, or the signal
  std::vector<std::uint8_t> output;
};

// The helper program `name` beside the running program, else `built` (its
// place in the build tree; may be empty).
std::filesystem::path helper_path(const std::string& name, const std::filesystem::path& built);

// argv[0] is the program's path.
Result run(const std::vector<std::string>& argv, std::span<const std::uint8_t> input, const Limits& limits);

}  // namespace tervo::platform::child
