#include "core/src/app/update_wiring.h"

#include <gtest/gtest.h>

#include "core/src/services/async_runtime.h"
#include "core/tests/support/started_app.h"

namespace tervo {
namespace {

using namespace std::chrono_literals;

TEST(UpdateWiring, TheConfigurationOfACopyInItsBuildFolder) {
  const auto config = update_wiring::updater_config();
  EXPECT_EQ(config.endpoints, (std::vector<std::string>{"https://releases.tervo.app/latest.json"}));
  EXPECT_TRUE(config.pubkey.empty());  // only an installed tree carries a key
  EXPECT_EQ(config.current_version.to_string(), "1.10.0");
  EXPECT_EQ(config.platform_key, "linux-x86_64");
  EXPECT_TRUE(config.install_root.empty());
  EXPECT_EQ(update_wiring::unavailable_reason(config), update_wiring::kNotInstalled);
  updater::Config installed = config;
  installed.install_root = "/opt/tervo";
  EXPECT_EQ(update_wiring::unavailable_reason(installed), update_wiring::kNoKey);
  installed.pubkey = "a2V5";
  EXPECT_EQ(update_wiring::unavailable_reason(installed), "");
  const auto feed = update_wiring::feed_config();
  EXPECT_EQ(feed.url, "https://releases.tervo.app/notice.json");
  EXPECT_EQ(feed.site, "https://tervo.app");
  EXPECT_EQ(feed.timeout, 10s);
  EXPECT_FALSE(feed.ca_file);
}

TEST(UpdateWiring, SetupRegistersTheServicesAndArmsTheCheckerOnceOnboarded) {
  test::Started started;
  auto& app = started.app();
  auto service = app.try_state<updates::UpdatesService>();
  auto checker = app.try_state<updates::UpdateChecker>();
  ASSERT_TRUE(service && checker && app.try_state<notice::NoticeService>());
  EXPECT_EQ(started.call("settings", "updates_get_state"),
            R"({"reject":{"code":"unavailable","message":")" + std::string(update_wiring::kNotInstalled) + R"("}})");
  EXPECT_EQ(started.call("settings", "notice_get_active"), R"({"resolve":null})");
  EXPECT_FALSE(checker->is_armed());
  auto settings = app.try_state<settings::SettingsStore>();
  ASSERT_TRUE(settings->set("onboarding.completedAt", json::Value(1700000000000LL)));
  EXPECT_TRUE(checker->is_armed());
  ASSERT_TRUE(settings->set("updates.checkEnabled", json::Value(false)));
  EXPECT_FALSE(checker->is_armed());
  ASSERT_TRUE(settings->set("updates.checkEnabled", json::Value(true)));
  EXPECT_TRUE(checker->is_armed());
}

TEST(UpdateWiring, FromItsBuildFolderTheProgramStartsNoCheck) {
  test::Started started;
  auto service = started.app().try_state<updates::UpdatesService>();
  EXPECT_EQ(service->unavailable(), update_wiring::kNotInstalled);
  service->spawn_check();
  async_runtime().wait_idle(10s);
  EXPECT_EQ(service->get_state().kind, updates::UpdateStateDto::Kind::Idle);
}

}  // namespace
}  // namespace tervo
