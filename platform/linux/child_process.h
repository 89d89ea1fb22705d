// A helper program run as a child process for work on untrusted bytes: argv
// only (no shell), the bytes on its standard input, its standard output
// collected, in a process group of its own,
// under address-space, CPU and file-size limits and a wall-clock
// deadline after which it is killed. Whatever a hostile input makes the
// helper do stays in the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tervo::platform::child {

struct Limits {
  std::chrono::milliseconds timeout{10000};             // wall clock; killed after it
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;  // address space
  unsigned cpu_seconds = 10;
  std::size_t max_output = std::size_t{64} << 20;  // killed when it writes more
  std::uint64_t file_bytes = 0;                    // the largest file it may write
};

struct Outcome {
  enum class End {
    Exited,     // `status` is its exit status
    Signalled,  // `status` is the signal
    TimedOut,   // killed at the deadline
    Overflow,   // killed for writing more than the limit
    NotStarted  // no pipe or no process
  };
  End end = End::NotStarted;
  int status = 0;
  std::vector<std::uint8_t> output;

  bool exited_with(int code) const { return end == End::Exited && status == code; }
};

// Runs `program` with `args` after its own name. Standard error goes to
// /dev/null.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::span<const std::uint8_t> input, const Limits& limits);

// The helper program `name` beside the running program, else `fallback`
// (the one of the build tree); empty when neither is given.
std::filesystem::path helper_path(const std::string& name, const std::filesystem::path& fallback);

}  // namespace tervo::platform::child
