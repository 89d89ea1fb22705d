/*
 * Plays the page's part for the application core: each input line becomes a command invoked from a
 * named window, and answers, events and the exit come back as JSON lines. The constructor
 * assembles and starts the core over in-memory services, and run() then feeds lines to
 * handle_line(), which pumps the main thread until the call is answered and settles what it
 * started. Answers and events share print() and its lock. Once exited_ is set, further lines are
 * refused.
 */
#include "tools/tervo-ipc/harness.h"

#include <chrono>

#include "base/log.h"
#include "core/src/app/assembly.h"
#include "core/src/app/startup.h"
#include "core/src/history/reclassify.h"
#include "core/src/services/async_runtime.h"
#include "platform/common/private_files.h"
#include "shell/common/labels.h"

namespace tervo::ipc_tool {

using shell::headless::EmittedEvent;
using shell::headless::HeadlessApp;
using shell::headless::HeadlessBuilder;

namespace {

constexpr auto kCallTimeout = std::chrono::seconds(30);

Clock clock_for(const Options& options) {
  // The value is copied into the closure, so the clock does not depend on the options staying
  // alive.
  if (options.now_ms) return [ms = *options.now_ms] { return ms; };
  return system_clock();
}

}  // namespace

Harness::Harness(Options options, Output output) : output_(std::move(output)) {
  std::filesystem::path data_dir;
  if (options.data_dir) {
    data_dir = *options.data_dir;
  } else {
    if (auto made = platform::make_private_folder(std::filesystem::temp_directory_path(), "tervo-ipc-")) {
      // Set just for a folder made here, which is how the destructor knows what it may delete; a
      // folder named in the options is left in place.
      own_data_dir_ = std::move(*made);
    }
    data_dir = own_data_dir_.value_or(std::filesystem::path());
  }
  shell::headless::Options shell_options;
  shell_options.data_dir = data_dir;
  shell_options.log_dir = data_dir / "logs";

  pasteboard_ = std::make_shared<platform::memory::MemoryPasteboard>();
  platform::Services services;
  services.pasteboard = pasteboard_;
  services.windows = std::make_shared<platform::memory::MemoryWindowSystem>();
  services.icons = std::make_shared<platform::memory::MemoryIconSource>();
  services.installed = std::make_shared<platform::memory::MemoryInstalledApps>();
  Platform platform;
  platform.capture = capture_platform_from(services);
  // Has to follow the assignment above, which would overwrite it. The handler is dropped without
  // being run.
  platform.capture.spawn = [](watcher::CaptureHandler) {};

  RunOptions run_options;
  // Remembered so that the destructor takes down the log sink only if this run set one up.
  logging_ = options.data_dir.has_value();
  run_options.start_logging = logging_ ? shell_logging(clock_for(options)) : LoggingStart();
  // A fatal storage failure ends the start, not the tool.
  run_options.exit = [](int) {};
  // The sweep runs in place, so each run of a script sees the same history.
  run_options.spawn_reclassify = [](std::shared_ptr<backend::Backend> backend) {
    (void)reclassify::run_sweep(*backend);
  };

  // Launch at login goes to an autostart folder of the run's own, never to
  // the user's: a script that turns it on must not make the desktop start
  // anything, and the user's entry must not change what a script sees.
  {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty data_dir gives no folder at all, since joining it with "autostart" would name a
    // folder relative to the working directory. An unreadable link likewise gives no executable.
    run_options.login_item =
        startup::xdg_setter(data_dir.empty() ? std::optional<std::filesystem::path>() : data_dir / "autostart",
                            error ? std::nullopt : std::optional<std::filesystem::path>(executable));
  }

  HeadlessBuilder builder(shell_options);
  const int code = tervo::run(builder, std::move(platform), std::move(run_options));
  app_ = builder.app();
  // Kept rather than reported here: the first handle_line() call prints it as the exit line and
  // ends the input.
  if (code != 0) start_failure_ = code;
  // Set once the start is over. The closure holds this, which stays valid because a Harness can't
  // be copied or moved.
  app_->set_event_observer([this](const EmittedEvent& e) {
    json::Object line;
    line.set("event", json::Value(e.event));
    if (e.target) line.set("to", json::Value(*e.target));
    line.set("payload", e.payload);
    print(json::Value(std::move(line)));
  });
}

Harness::~Harness() {
  // The order matters: background work gets up to ten seconds to finish while the application
  // still exists, then the application shuts down, and the log sink and the folder go last because
  // both steps may still use them. The error code keeps a failed removal from throwing out of the
  // destructor.
  async_runtime().wait_idle(std::chrono::seconds(10));
  app_->shutdown();
  if (logging_) log::set_sink(nullptr);
  if (own_data_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(*own_data_dir_, ec);
  }
}

void Harness::print(const json::Value& value) {
  // The output callback runs under this lock, so lines can't interleave, but the callback must not
  // lead back into print(): the mutex is not recursive.
  std::lock_guard lock(output_mutex_);
  output_(json::dump(value));
}

void Harness::settle() {
  // Work a call started (tasks, blocking jobs, posted main-thread tasks) runs to its end.
  app_->pump_until([] { return async_runtime().wait_idle(std::chrono::milliseconds(0)); }, kCallTimeout);
  // Runs main-thread tasks posted just as the runtime went idle. The wait above polls with a zero
  // timeout so that pumping goes on between checks.
  app_->pump();
}

bool Harness::handle_line(std::string_view line) {
  if (exited_) return false;
  if (start_failure_) {
    json::Object exit;
    exit.set("exit", json::Value(*start_failure_));
    print(json::Value(std::move(exit)));
    exited_ = true;
    return false;
  }
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  // Counted before parsing, so a malformed line uses up a number too, while a blank line does not.
  const std::uint64_t number = ++calls_;
  // Returns true so that a bad line is reported and the script goes on.
  auto fail = [&](std::string message) {
    json::Object out;
    out.set("call", json::Value(static_cast<unsigned long long>(number)));
    out.set("error", json::Value(std::move(message)));
    print(json::Value(std::move(out)));
    return true;
  };

  // As from the page: a key given twice anywhere makes the call malformed.
  auto parsed = json::parse(line, json::ParseOptions{.duplicates = json::DuplicateKeys::Reject});
  if (!parsed) return fail("not JSON: " + parsed.error().message);
  if (!parsed->is_object()) return fail("a call is a JSON object");
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return fail("\"cmd\" must be a string");
  std::string label = "history";
  if (const json::Value* l = parsed->find("label")) {
    if (!l->is_string()) return fail("\"label\" must be a string");
    label = l->as_string();
  }
  shell::InvokePayload payload = json::Value(json::Object{});
  // With both keys present, "bytes" wins and "args" is ignored.
  if (const json::Value* bytes = parsed->find("bytes")) {
    if (!bytes->is_string()) return fail("\"bytes\" must be a string");
    payload = shell::RawBytes{bytes->as_string()};
  } else if (const json::Value* args = parsed->find("args")) {
    payload = *args;
  }

  if (!app_->window(label)) {
    shell::WindowConfig config;
    config.label = label;
    config.url = shell::labels::page_url(label);
    config.focused = false;
    (void)app_->create_window(config);
  }

  auto call = app_->invoke(label, cmd->as_string(), std::move(payload));
  if (!app_->pump_until([&] { return call->answered(); }, kCallTimeout)) return fail("no answer in time");
  const auto answer = *call->answer();
  json::Object out;
  out.set("call", json::Value(static_cast<unsigned long long>(number)));
  out.set("cmd", *cmd);
  out.set(answer.ok ? "resolve" : "reject", answer.value);
  print(json::Value(std::move(out)));

  // Runs after the answer is printed, so events from work that outlasts the call follow its
  // answer. The exit code is read afterwards, which puts the exit line last.
  settle();
  if (auto code = app_->exit_code()) {
    json::Object exit;
    exit.set("exit", json::Value(*code));
    print(json::Value(std::move(exit)));
    exited_ = true;
    return false;
  }
  return true;
}

int run(std::istream& in, std::ostream& out, const Options& options) {
  // Flushed line by line, so a program reading through a pipe sees each answer before it sends the
  // next call.
  Harness harness(options, [&out](const std::string& line) { out << line << '\n' << std::flush; });
  for (std::string line; std::getline(in, line);) {
    if (!harness.handle_line(line)) break;
  }
  // The application's own exit code appears in the output's exit line, not in this result.
  return 0;
}

}  // namespace tervo::ipc_tool
