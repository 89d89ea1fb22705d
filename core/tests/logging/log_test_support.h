// Temporary folders and a hand-driven clock for the logging tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/src/util/clock.h"

namespace tervo::logging::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tervo-log-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the writable buffer of
    // templ, not a constant string.
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ManualClock {
 public:
  explicit ManualClock(std::int64_t start_ms) : now_(std::make_shared<std::int64_t>(start_ms)) {}
  // The returned function shares the counter through its own shared_ptr, so later calls of set and
  // advance reach clocks already handed out.
  Clock clock() const {
    return [now = now_] { return *now; };
  }
  void set(std::int64_t ms) { *now_ = ms; }
  void advance(std::int64_t ms) { *now_ += ms; }
  std::int64_t now() const { return *now_; }

 private:
  std::shared_ptr<std::int64_t> now_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A missing file gives no lines, and the newline is cut from each line.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps the permission bits and drops the file type, so a result can be compared with 0600u.
  return st.st_mode & 07777;
}

}  // namespace tervo::logging::testing
