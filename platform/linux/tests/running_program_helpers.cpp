#include "platform/linux/tests/running_program.h"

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
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  }
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.empty() ? std::string(TERVO_APP_PATH) : program.string();
  char* argv[] = {path.data(), nullptr};
  if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0 || status_) return;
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
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::optional<int> RunningProgram::stop(int signal, std::chrono::milliseconds deadline) {
  if (running()) ::kill(pid_, signal);
  return wait_exit(deadline);
}

std::filesystem::path program_data_dir(const std::filesystem::path& home) {
  return home / "data" / "app.tervo.desktop";
}

std::filesystem::path program_log(const std::filesystem::path& home) {
  return program_data_dir(home) / "logs" / "main.log";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tervo::test
