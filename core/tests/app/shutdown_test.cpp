/*
 * Checks what happens as the program ends: the tail runs once across two exit events, and a
 * downloaded update is installed at quit under the right conditions. The first test sends run
 * events to an app with no services, sharing one flag between the calls. The second puts an
 * UpdatesService over a scripted updater, brings it to the wanted state and calls install_on_quit
 * directly. Each log recorder is made before the calls whose lines it must catch.
 */
#include "core/src/app/shutdown.h"

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/database/db.h"
#include "core/src/services/async_runtime.h"
#include "core/src/services/updates.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"
#include "shell/headless/headless.h"

namespace tervo {
namespace {

using shell::RunEvent;

TEST(Shutdown, TheTailRunsOnceWhicheverEventComesFirst) {
  test::LogRecorder log;
  test::TempDir dir;
  shell::headless::Options options;
  options.data_dir = dir.path();
  shell::headless::HeadlessBuilder builder(options);
  (void)builder.build(shell::AppConfig{});
  auto app = builder.app();
  // The flag carries "already run" from one event to the next: Ready leaves it false, Exit runs
  // the tail, and the ExitRequested that follows adds no second line.
  std::atomic<bool> ran{false};
  // Nothing registered: every step that needs a service is skipped.
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::Ready, std::nullopt}, ran);
  EXPECT_FALSE(ran.load());
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::Exit, std::nullopt}, ran);
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::ExitRequested, 0}, ran);
  const auto lines = log.messages_starting("shutdown.tail");
  ASSERT_EQ(lines.size(), 1u);
  // The elapsed time differs between runs, so the line is compared up to its last field.
  EXPECT_TRUE(lines[0].starts_with("INFO tervo_lib::shutdown shutdown.tail reason=terminate elapsed_ms=")) << lines[0];
  app->shutdown();
}

// Finds 1.11.0, downloads the bytes {7} and counts installations.
struct QuitUpdater final : updater::SelfUpdater {
  explicit QuitUpdater(bool fails, bool hold) : fails(fails), hold(hold) {}
  bool fails;
  // Atomic because the test clears it while a download on another thread may be polling it.
  std::atomic<bool> hold;  // the download waits while set
  int installs = 0;
  std::expected<std::optional<updater::UpdateHandle>, updater::UpdaterError> check() override {
    return std::optional<updater::UpdateHandle>(updater::UpdateHandle{"1.11.0", "https://h/a", "s", "", {}});
  }
  std::expected<updater::ArchiveFile, updater::UpdaterError> download(const updater::UpdateHandle&,
                                                                      const updater::ChunkFn&) override {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *updater::ArchiveFile::from_bytes(std::vector<std::uint8_t>{7});
  }
  std::expected<void, updater::UpdaterError> install(const updater::UpdateHandle& update,
                                                     const updater::ArchiveFile& archive,
                                                     std::chrono::steady_clock::time_point deadline) override {
    // Counted before the outcome is decided, so a failing installation still shows as one attempt.
    ++installs;
    // At exit the installation is bounded in time.
    EXPECT_NE(deadline, std::chrono::steady_clock::time_point{});
    // The version and the single byte 7 show that the handle from check() and the archive from
    // download() reach the installation unchanged.
    EXPECT_EQ(update.version, "1.11.0");
    std::uint8_t byte = 0;
    EXPECT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive.read_at(0, &byte, 1), 1);
    EXPECT_EQ(byte, 7);
    if (fails)
      return std::unexpected(
          updater::UpdaterError{updater::UpdaterError::Kind::Install, false, false, "bad signature"});
    return {};
  }
};

TEST(Shutdown, ADownloadedUpdateIsInstalledAtQuitOnlyWhenAllowedAndReady) {
  struct Case {
    bool check_enabled;
    bool auto_install;
    // The state the service is in when the program quits; ReadyToInstall needs a finished download
    // first.
    updates::UpdateStateDto::Kind kind;
    bool installer_fails;
    int installs;
    // Empty when no line starting with "updates.install" may appear.
    std::string line;
  };
  using K = updates::UpdateStateDto::Kind;
  // The last three rows each take away one condition: the automatic installation, the check
  // setting, the finished download.
  const std::vector<Case> cases{
      {true, true, K::ReadyToInstall, false, 1, "INFO tervo_lib::updates updates.installed-on-quit"},
      {true, true, K::ReadyToInstall, true, 1,
       "ERROR tervo_lib::updates updates.install-on-quit.failed reason=Unknown: bad signature"},
      {true, false, K::ReadyToInstall, false, 0, ""},
      {false, true, K::ReadyToInstall, false, 0, ""},
      {true, true, K::Available, false, 0, ""},
  };
  for (const auto& c : cases) {
    test::LogRecorder log;
    test::Started started;
    auto& app = started.app();
    auto settings = app.try_state<settings::SettingsStore>();
    ASSERT_TRUE(settings->set("updates.checkEnabled", json::Value(c.check_enabled)));
    ASSERT_TRUE(settings->set("updates.autoInstall", json::Value(c.auto_install)));

    // A service over an updater of the test's in place of the assembly's.
    shell::headless::HeadlessBuilder bare;
    (void)bare.build(shell::AppConfig{});
    auto quitting = bare.app();
    // Both apps share one settings store, so the values set above are the ones the quit step
    // reads.
    quitting->manage(settings);
    // For the Available row the download is held, so the state cannot move on to ReadyToInstall
    // before the quit.
    auto fake = std::make_shared<QuitUpdater>(c.installer_fails, c.kind != K::ReadyToInstall);
    updates::UpdatesDeps deps;
    deps.app = quitting;
    // The same updater is handed out at each call, so its counter sees every installation.
    deps.updater = [fake]() -> std::expected<std::shared_ptr<updater::SelfUpdater>, updater::UpdaterError> {
      return fake;
    };
    auto service = updates::UpdatesService::create(std::move(deps));
    quitting->manage(service);
    // This finds the update even in the row with updates.checkEnabled off, so that row tests the
    // condition at quit and not the check.
    service->spawn_check();
    ASSERT_TRUE(quitting->pump_until([&] { return updates::update_pending(service->get_state()); }));
    if (c.kind == K::ReadyToInstall) {
      service->spawn_download_with_epoch(service->epoch());
      ASSERT_TRUE(quitting->pump_until([&] { return service->get_state().kind == K::ReadyToInstall; }));
    }
    const int& installs = fake->installs;
    shutdown::install_on_quit(*quitting);
    EXPECT_EQ(installs, c.installs);
    // The prefix covers both the success and the failure line, so the comparison also rules out a
    // second one.
    const auto lines = log.messages_starting("updates.install");
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    // Released before the wait: a download still held would keep looping and the runtime could not
    // become idle.
    fake->hold = false;
    async_runtime().wait_idle(test::kPatience);
    quitting->shutdown();
  }
}

}  // namespace
}  // namespace tervo
