// Standard input and output of the helper programs run as child processes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervo::platform::child_io {

// All of standard input; false on a read error or past `max` bytes.
inline bool read_stdin(std::vector<std::uint8_t>& out, std::size_t max) {
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > max) return false;
  }
}

// Writes all the bytes to standard output; false when it cannot.
inline bool write_stdout(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(1, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tervo::platform::child_io
