#include "core/src/app/shutdown.h"

#include <gtest/gtest.h>

#include "core/src/database/db.h"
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
  std::atomic<bool> ran{false};
  // Nothing registered: every step that needs a service is skipped.
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::Ready, std::nullopt}, ran);
  EXPECT_FALSE(ran.load());
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::Exit, std::nullopt}, ran);
  shutdown::on_run_event(*app, RunEvent{RunEvent::Kind::ExitRequested, 0}, ran);
  const auto lines = log.messages_starting("shutdown.tail");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("INFO tervo_lib::shutdown shutdown.tail reason=terminate elapsed_ms=")) << lines[0];
  app->shutdown();
}

TEST(Shutdown, ADownloadedUpdateIsInstalledAtQuitOnlyWhenAllowedAndReady) {
  struct Case {
    bool check_enabled;
    bool auto_install;
    updates::UpdateStateDto::Kind kind;
    bool installer_fails;
    int installs;
    std::string line;
  };
  using K = updates::UpdateStateDto::Kind;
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

    // A service with an installer in place of the assembly's.
    int installs = 0;
    auto service = std::make_shared<updates::UpdatesService>(
        [&](const updates::PendingUpdate& update, const updates::Bytes& bytes) -> std::expected<void, std::string> {
          ++installs;
          EXPECT_EQ(update.version, "1.11.0");
          EXPECT_EQ(bytes, (updates::Bytes{7}));
          if (c.installer_fails) return std::unexpected(std::string("bad signature"));
          return {};
        });
    updates::UpdateStateDto state;
    state.kind = c.kind;
    state.version = "1.11.0";
    service->store_state(state);
    service->store_pending(updates::PendingUpdate{"1.11.0"});
    service->store_bytes(updates::Bytes{7});
    shell::headless::HeadlessBuilder bare;
    (void)bare.build(shell::AppConfig{});
    auto quitting = bare.app();
    quitting->manage(service);
    quitting->manage(settings);
    shutdown::install_on_quit(*quitting);
    EXPECT_EQ(installs, c.installs);
    const auto lines = log.messages_starting("updates.install");
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    quitting->shutdown();
  }
}

}  // namespace
}  // namespace tervo
