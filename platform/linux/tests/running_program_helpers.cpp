/*
 * Starts real programs as child processes for end-to-end tests, ends them again, and reads the
 * files they write. RunningProgram and Client each build the child's environment from scratch,
 * spawn in the constructor and leave pid_ at -1 when the spawn fails, which turns the later calls
 * into no-ops. In RunningProgram, running() collects the exit status into status_; wait_exit()
 * polls it, stop() signals and then waits, and the destructor goes through stop() before it
 * resorts to SIGKILL.
 */
#include "platform/linux/tests/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tervo::test {

RunningProgram::RunningProgram(const std::string& display, const std::filesystem::path& home, bool runtime_dir,
                               const std::vector<std::string>& extra_env, const std::filesystem::path& program) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "HOME=" + home.string(),
                                  "DISPLAY=" + display,
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
  if (runtime_dir) {
    const std::filesystem::path runtime = home / "run";
    // XDG asks for a runtime directory that its user alone can enter, hence the mode 0700 set
    // next.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  }
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not grow or change between here and
  // the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.empty() ? std::string(TERVO_APP_PATH) : program.string();
  char* argv[] = {path.data(), nullptr};
  if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0 || status_) return;
  // stop() also returns nothing for a child that the signal itself ended, as that child has no
  // exit code. running() tells it apart from one that outlived the five seconds, and only the
  // latter is killed.
  if (!stop(SIGTERM, std::chrono::seconds(5))) {
    if (running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
}

bool RunningProgram::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // A child can be reaped once, and its pid may then go to another process. Storing the status
  // makes later calls return before they reach waitpid or kill.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No value means either that the deadline passed or that a signal ended the program; an exit
  // code of 0 is a value.
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::optional<int> RunningProgram::stop(int signal, std::chrono::milliseconds deadline) {
  if (running()) ::kill(pid_, signal);
  return wait_exit(deadline);
}

Client::Client(const std::string& display, const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_env, const std::filesystem::path& output) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DISPLAY=" + display};
  if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Client::~Client() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG gives 0 while the child still runs; its pid or an error ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::filesystem::path program_data_dir(const std::filesystem::path& home) {
  return home / "data" / "app.tervo.desktop";
}

std::filesystem::path program_log(const std::filesystem::path& home) {
  return program_data_dir(home) / "logs" / "main.log";
}

// A file that does not exist yet reads as empty text, so a test can poll a log before the program
// creates it.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tervo::test
