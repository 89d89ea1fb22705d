// The update road as a user meets it: version A installed with
// `cmake --install` into a private prefix with a throw-away update key; the
// release tool makes version B from the same build and signs it with that
// key; a loopback HTTPS release host serves it. The installed program checks,
// downloads, verifies, installs on quit and starts again as B from the same
// prefix, or installs B as the system ends it; a tampered B is refused and A
// keeps running.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/database/sqlite.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;

// The first automatic check comes 30 seconds after start; the download and
// the sanitized program's start come on top of that on a loaded machine.
constexpr auto kUpdateDeadline = std::chrono::seconds(240);
constexpr const char* kVersionA = "1.10.0";
constexpr const char* kVersionB = "1.10.1";

class UpdateEndToEnd : public XServerTest {
 protected:
  TempDir home;
  TempDir work;
  HttpsServer server;
  SigningKey key;
  fs::path prefix = work / "prefix";
  fs::path tree = prefix / "lib" / "tervo";
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

  std::string log() const { return file_text(program_log(home.path())); }
  bool log_has(const std::string& line, std::chrono::seconds deadline) const {
    return eventually([&] { return log().find(line) != std::string::npos; }, deadline);
  }
  std::string installed_version() const { return file_text(tree / "product.json"); }

  // Version A of this build, with the test key and the loopback host.
  bool install_a() {
    return run_program({"cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix.string(),
                        "-DTERVO_UPDATE_PUBKEY=" + key.pubkey_base64(), "-DTERVO_RELEASE_HOST=" + host(), "-P",
                        std::string(TERVO_BUILD_DIR) + "/cmake_install.cmake"}) == 0;
  }
  // Version B of the same build through the release tool; the archive's path.
  fs::path release_b() {
    const fs::path out = work / "release";
    if (run_program({std::string(TERVO_SOURCE_DIR) + "/tools/release/make-release", "--build", TERVO_BUILD_DIR,
                     "--secret-key", key.secret_file().string(), "--public-key", key.public_file().string(),
                     "--version", kVersionB, "--release-host", host(), "--base-url", server.url("/"), "--out",
                     out.string()}) != 0) {
      return {};
    }
    const std::string name = std::string("tervo-") + kVersionB + "-linux-x86_64.tar.gz";
    Route manifest;
    manifest.file = out / "latest.json";
    server.route("/latest.json", manifest);
    Route manifest_signature;
    manifest_signature.file = out / "latest.json.minisig";
    server.route("/latest.json.minisig", manifest_signature);
    Route archive;
    archive.file = out / name;
    server.route("/" + name, archive);
    return out / name;
  }
  // The program's data with the onboarding done, so that the daily checker
  // arms at start and no first-run window opens.
  void seed() {
    const fs::path data = program_data_dir(home.path());
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    auto conn = fixture_at(data, 10);
    exec(conn, "INSERT INTO settings(key, value) VALUES (?, ?)",
         {sqlite::Value(std::string("onboarding.completedAt")), sqlite::Value(std::string("1700000000000"))});
  }
  std::optional<PrivateSessionBus> bus;
  std::optional<WatcherDouble> watcher;
  // The program's data seeded and the desktop's tray side up.
  bool open_desktop() {
    seed();
    bus.emplace(home.path());
    if (bus->address().empty()) return false;
    watcher.emplace(bus->address());
    return watcher->ready();
  }
  // The installed program, trusting the release host's test CA the way
  // TLS tools are told to.
  std::unique_ptr<RunningProgram> start_installed() {
    return std::make_unique<RunningProgram>(
        x.display(), home.path(), true,
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                 "SSL_CERT_FILE=" + TestPki::get().ca_file.string()},
        prefix / "bin" / "tervo");
  }
  // The folders beside the tree that an installation made.
  std::vector<std::string> staging() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tree.parent_path())) {
      if (e.path().filename().string().starts_with(".tervo-update-")) out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::unique_ptr<RunningProgram> a;
  std::optional<TrayMenu> menu;
  // Version A installed and running, with B checked, downloaded and
  // verified: the tray offers the relaunch.
  void start_a_until_ready() {
    ASSERT_TRUE(install_a());
    ASSERT_NE(installed_version().find(kVersionA), std::string::npos);
    ASSERT_FALSE(release_b().empty());
    ASSERT_TRUE(open_desktop());
    a = start_installed();
    ASSERT_TRUE(a->started());
    menu.emplace(*watcher, std::chrono::seconds(60));
    ASSERT_TRUE(menu->ready()) << log();
    ASSERT_TRUE(shows(*menu, "Relaunch to update", kUpdateDeadline)) << log();
    EXPECT_NE(log().find("updates.check.available version="), std::string::npos) << log();
    EXPECT_NE(installed_version().find(kVersionA), std::string::npos) << "nothing is installed before the end";
  }
  // Waits until the tray menu shows the item.
  bool shows(TrayMenu& menu, const std::string& label, std::chrono::seconds deadline) {
    return eventually(
        [&] {
          const auto labels = menu.labels();
          return std::find(labels.begin(), labels.end(), label) != labels.end();
        },
        deadline);
  }
};

TEST_F(UpdateEndToEnd, AnInstalledCopyUpdatesOnQuitAndStartsAgainAsTheNewVersion) {
  if (!have_program("dbus-daemon") || !have_program("minisign")) GTEST_SKIP() << "dbus-daemon and minisign are needed";
  ASSERT_NO_FATAL_FAILURE(start_a_until_ready());
  ASSERT_TRUE(menu->click("Quit Tervo"));
  EXPECT_EQ(a->wait_exit(std::chrono::seconds(60)), 0) << log();
  a.reset();
  EXPECT_TRUE(log_has("updates.installed-on-quit", std::chrono::seconds(60))) << log();
  EXPECT_NE(installed_version().find(kVersionB), std::string::npos) << installed_version();
  // The old tree waits beside the new one until the new version runs.
  EXPECT_EQ(staging().size(), 1u);
  {
    auto b = start_installed();
    ASSERT_TRUE(b->started());
    EXPECT_TRUE(log_has(std::string("app.start version=") + kVersionB, std::chrono::seconds(60))) << log();
    EXPECT_TRUE(log_has("updates.stale-removed count=1", std::chrono::seconds(60))) << log();
    EXPECT_TRUE(staging().empty());
    EXPECT_EQ(b->stop(SIGTERM), 0);
  }
}

// Logout, shutdown or `systemctl --user stop` end a tray program with
// SIGTERM: the ready update is installed on the way out, and nothing starts
// again.
TEST_F(UpdateEndToEnd, TheSystemEndingTheProgramInstallsTheReadyUpdate) {
  if (!have_program("dbus-daemon") || !have_program("minisign")) GTEST_SKIP() << "dbus-daemon and minisign are needed";
  ASSERT_NO_FATAL_FAILURE(start_a_until_ready());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(a->stop(SIGTERM, std::chrono::seconds(60)), 0) << log();
  // Reported, not judged: the time the end took, the tail and the
  // installation included (timing goals belong to the benchmarks).
  RecordProperty(
      "sigterm_to_exit_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
  EXPECT_NE(installed_version().find(kVersionB), std::string::npos) << installed_version() << log();
  EXPECT_NE(log().find("shutdown.tail reason=requested"), std::string::npos) << log();
  EXPECT_NE(log().find("updates.installed-on-quit"), std::string::npos) << log();
  // The process ended for good: no second start.
  const std::string text = log();
  EXPECT_EQ(text.find("app.start version="), text.rfind("app.start version=")) << text;
}

TEST_F(UpdateEndToEnd, ATamperedReleaseIsRefusedAndTheInstalledCopyKeepsRunning) {
  if (!have_program("dbus-daemon") || !have_program("minisign")) GTEST_SKIP() << "dbus-daemon and minisign are needed";
  ASSERT_TRUE(install_a());
  const fs::path archive = release_b();
  ASSERT_FALSE(archive.empty());
  {
    // One byte changed after signing.
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(fs::file_size(archive) / 2));
    const char byte = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(fs::file_size(archive) / 2));
    file.put(static_cast<char>(byte ^ 0x20));
  }
  ASSERT_TRUE(open_desktop());
  auto a = start_installed();
  ASSERT_TRUE(a->started());
  TrayMenu menu(*watcher, std::chrono::seconds(60));
  ASSERT_TRUE(menu.ready()) << log();
  ASSERT_TRUE(log_has("updates.download.failed reason=Signature", kUpdateDeadline)) << log();
  EXPECT_TRUE(a->running());
  const auto labels = menu.labels();
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Relaunch to update"), labels.end());
  // Quitting installs nothing.
  ASSERT_TRUE(menu.click("Quit Tervo"));
  EXPECT_EQ(a->wait_exit(std::chrono::seconds(60)), 0) << log();
  EXPECT_NE(installed_version().find(kVersionA), std::string::npos) << installed_version();
  EXPECT_TRUE(staging().empty());
  EXPECT_EQ(log().find("updates.installed-on-quit"), std::string::npos);
}

}  // namespace
}  // namespace tervo::test
