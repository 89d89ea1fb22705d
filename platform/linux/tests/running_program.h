// The real program for the end-to-end tests: started with a private home
// on a test display, with or without a runtime folder, and stopped (SIGTERM,
// then SIGKILL) when the test lets go of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervo::test {

class RunningProgram {
 public:
  // XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME lie under `home`;
  // XDG_RUNTIME_DIR is `home`/run, or left out without `runtime_dir`;
  // `extra_env` ("NAME=value") joins them. `program` is the program built
  // here unless given.
  RunningProgram(const std::string& display, const std::filesystem::path& home, bool runtime_dir = true,
                 const std::vector<std::string>& extra_env = {}, const std::filesystem::path& program = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether the process still runs (an ended one is reaped).
  bool running();
  // Sends `signal` and waits for the end; the exit status, or none when it
  // did not exit normally within the deadline.
  std::optional<int> stop(int signal, std::chrono::milliseconds deadline = std::chrono::minutes(2));
  // Waits for the end without sending anything.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // the raw wait status once reaped
};

// An outside program (argv[0] looked up on PATH) run in the background on
// the display, with `extra_env` added to a plain environment and its
// standard output written to `output` when one is given; ended (SIGTERM,
// then SIGKILL) when dropped.
class Client {
 public:
  Client(const std::string& display, const std::vector<std::string>& argv,
         const std::vector<std::string>& extra_env = {}, const std::filesystem::path& output = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The program's own folders under a test home.
std::filesystem::path program_data_dir(const std::filesystem::path& home);
std::filesystem::path program_log(const std::filesystem::path& home);
std::string file_text(const std::filesystem::path& path);

}  // namespace tervo::test
