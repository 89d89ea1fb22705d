/*
 * Sends the support commands by name through a headless app and compares the JSON they answer
 * with. The Commands fixture builds the app, a test HTTPS server, a settings store and the update
 * and notice services, and registers the services with the app for the handlers to use. An answer
 * does not mean that background work is done, so the tests pump the app until a state, a request
 * count or a counter shows the result. HeldUpdater keeps a download open until release(), so the
 * downloading state stands still while it is examined.
 */
#include "core/src/ipc/support_commands.h"

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/ipc/invoke.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/settings_db.h"
#include "shell/headless/headless.h"

namespace tervo::commands {
namespace {

using namespace std::chrono_literals;

// An updater whose check finds 1.11.0 and whose download waits for the test.
struct HeldUpdater final : updater::SelfUpdater {
  // Guards open, which the thread inside download() reads and the test thread sets.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the updater raises them without holding the mutex while the test thread reads
  // them.
  std::atomic<int> checks{0}, downloads{0};
  std::expected<std::optional<updater::UpdateHandle>, updater::UpdaterError> check() override {
    ++checks;
    return std::optional<updater::UpdateHandle>(updater::UpdateHandle{"1.11.0", "https://h/a", "s", "", {}});
  }
  std::expected<updater::ArchiveFile, updater::UpdaterError> download(const updater::UpdateHandle&,
                                                                      const updater::ChunkFn&) override {
    // Counted before the wait, so a test can see that the download has begun while it is still
    // held.
    ++downloads;
    std::unique_lock lock(mutex);
    // The predicate covers a release() that came before the wait, and a spurious wakeup does not
    // end it.
    cv.wait(lock, [&] { return open; });
    return *updater::ArchiveFile::from_bytes(std::vector<std::uint8_t>{1});
  }
  std::expected<void, updater::UpdaterError> install(const updater::UpdateHandle&, const updater::ArchiveFile&,
                                                     std::chrono::steady_clock::time_point) override {
    return {};
  }
  // Opens the gate for good: later downloads pass straight through, and a second call, such as the
  // one in the fixture's destructor, changes nothing.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Member order matters: settings is built from db.write and the builder's options from dir, so db
// and dir must be declared above them. Destruction runs in reverse, so the server, database and
// folder go last.
struct Commands {
  test::HttpsServer server;
  test::SettingsDb db;
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(db.write);
  test::TempDir dir;
  shell::headless::HeadlessBuilder builder{[&] {
    shell::headless::Options o;
    o.log_dir = dir / "logs";
    o.home_dir = dir / "home";
    return o;
  }()};
  std::shared_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<HeldUpdater> fake = std::make_shared<HeldUpdater>();
  std::shared_ptr<updates::UpdatesService> updates;
  std::shared_ptr<notice::NoticeService> notice;

  // The text passed as unavailable goes to the update service; updates_get_state then rejects with
  // it as the message.
  explicit Commands(std::string unavailable = {}) {
    std::filesystem::create_directories(dir / "logs");
    builder.invoke_handler(invoke::invoke_handler());
    builder.build({});
    app = builder.app();
    shell::WindowConfig window;
    // call() names this label as the sending window, so the two must stay equal.
    window.label = "settings";
    (void)app->create_window(window);
    app->manage(settings);
    updates::UpdatesDeps deps;
    deps.app = app;
    // Hands out the same object the fixture holds, so the counters and release() act on the
    // updater the service really uses.
    deps.updater = [f = fake]() -> std::expected<std::shared_ptr<updater::SelfUpdater>, updater::UpdaterError> {
      return f;
    };
    deps.unavailable = std::move(unavailable);
    updates = updates::UpdatesService::create(std::move(deps));
    notice::FeedConfig feed;
    // The feed points at the fixture's own server, so a test chooses the notice by adding a route
    // and counts fetches with server.requests().
    feed.url = server.url("/notice.json");
    feed.site = "https://tervo.app";
    feed.ca_file = test::TestPki::get().ca_file;
    notice = notice::NoticeService::create(app, settings, feed, *shell::SemVer::parse("1.10.0"));
    app->manage(updates);
    app->manage(notice);
  }
  // The order matters: a download still held in HeldUpdater would keep the runtime busy for the
  // whole of kPatience, so it is released first. Running work then gets its chance to finish
  // before the app shuts down.
  ~Commands() {
    fake->release();
    async_runtime().wait_idle(test::kPatience);
    app->shutdown();
  }
  // The answer as {"resolve":...} or {"reject":...}.
  std::string call(const std::string& command, const std::string& args = "{}") {
    // args must be well-formed JSON, because the parse result is dereferenced directly.
    auto answer = app->call("settings", command, *json::parse(args));
    // Plain text that equals no expected JSON object, so a missing answer shows up as a readable
    // mismatch.
    if (!answer) return "no answer";
    json::Object out;
    out.set(answer->ok ? "resolve" : "reject", answer->value);
    return json::dump(json::Value(std::move(out)));
  }
};

TEST(SupportCommands, FixedFacts) {
  Commands c;
  EXPECT_EQ(c.call("app_get_platform"), R"({"resolve":{"os":"linux","arch":"x64"}})");
  EXPECT_EQ(c.call("app_get_support_email"), R"({"resolve":"support@tervo.app"})");
  // From a build folder: the build's own host (an installed tree names its own).
  EXPECT_EQ(c.call("app_get_release_host"), R"({"resolve":"releases.tervo.app"})");
}

TEST(SupportCommands, UpdateStateCheckAndDownload) {
  Commands c;
  // With automatic install off, the found update stays Available until the test asks for the
  // download itself.
  ASSERT_TRUE(c.settings->set("updates.autoInstall", json::Value(false)));
  // Set before the first check, because updates_check_now fetches the notice as well.
  c.server.route("/notice.json", test::Route{200, R"({"notice":{"id":"n","severity":"info","title":"T","body":"B"}})"});
  EXPECT_EQ(c.call("updates_get_state"), R"({"resolve":{"kind":"idle"}})");
  EXPECT_EQ(c.call("updates_download"), R"({"resolve":null})");  // nothing available: nothing happens
  EXPECT_EQ(c.call("updates_check_now"), R"({"resolve":null})");
  // Waits for both halves of the check. The first notice fetch is then over, so a request count of
  // 2 further down can only come from the second check.
  ASSERT_TRUE(c.app->pump_until(
      [&] { return c.updates->get_state().kind == updates::UpdateStateDto::Kind::Available && c.notice->active(); }));
  EXPECT_EQ(c.call("notice_get_active"), R"({"resolve":{"id":"n","severity":"info","title":"T","body":"B"}})");
  EXPECT_EQ(c.call("updates_download"), R"({"resolve":null})");
  // From here the download sits inside the fake, and the state cannot move on until release().
  ASSERT_TRUE(c.app->pump_until([&] { return c.fake->downloads.load() == 1; }));
  // While downloading, a check is refused; the notice is still fetched.
  EXPECT_EQ(c.call("updates_check_now"), R"({"resolve":null})");
  ASSERT_TRUE(c.app->pump_until([&] { return c.server.requests("/notice.json") == 2; }));
  // Progress stays at 0 because the fake never calls its chunk callback.
  EXPECT_EQ(c.call("updates_get_state"),
            R"({"resolve":{"kind":"downloading","version":"1.11.0","progressPercent":0}})");
  EXPECT_EQ(c.call("updates_install_and_restart"), R"({"resolve":null})");  // not ready: nothing
  c.fake->release();
  ASSERT_TRUE(
      c.app->pump_until([&] { return c.updates->get_state().kind == updates::UpdateStateDto::Kind::ReadyToInstall; }));
  // Two updates_check_now calls but one count: the refused check never reached the updater.
  EXPECT_EQ(c.fake->checks.load(), 1);
}

TEST(SupportCommands, ACopyThatDoesNotUpdateItselfSaysWhyAndChecksNothing) {
  Commands c("Updates apply to installed copies only.");
  EXPECT_EQ(c.call("updates_get_state"),
            R"({"reject":{"code":"unavailable","message":"Updates apply to installed copies only."}})");
  EXPECT_EQ(c.call("updates_check_now"), R"({"resolve":null})");
  // The notice feed is still fetched; the update check never starts.
  ASSERT_TRUE(c.app->pump_until([&] { return c.server.requests("/notice.json") == 1; }));
  // Lets background work drain before zero is asserted; otherwise a check that started late could
  // go unnoticed.
  async_runtime().wait_idle(test::kPatience);
  EXPECT_EQ(c.fake->checks.load(), 0);
  // The service itself reports Idle; the reason appears only in the command's rejection.
  EXPECT_EQ(c.updates->get_state().kind, updates::UpdateStateDto::Kind::Idle);
}

TEST(SupportCommands, NoticeDismiss) {
  Commands c;
  // Places the notice directly, so this test needs no route and no fetch.
  c.notice->set_active(notice::NoticeDto{"n", notice::NoticeSeverity::Info, "T", "B", std::nullopt});
  EXPECT_EQ(c.call("notice_dismiss", R"({"id":"n"})"), R"({"resolve":null})");
  EXPECT_EQ(c.call("notice_get_active"), R"({"resolve":null})");
  EXPECT_EQ(json::dump(c.settings->get("notice.dismissedIds")), R"(["n"])");
  // A 129-character id is refused under the settings key notice.dismissedIds, which shows that a
  // failed store reaches the caller.
  const std::string long_id(129, 'x');
  const auto refused = c.call("notice_dismiss", R"({"id":")" + long_id + R"("})");
  EXPECT_TRUE(refused.starts_with(R"({"reject":{"code":"invalid-argument","message":"notice.dismissedIds:)"))
      << refused;
  // A missing argument rejects with a bare string, not with the object of code and message.
  EXPECT_TRUE(c.call("notice_dismiss").starts_with(R"({"reject":"invalid args `id`)"));
}

TEST(SupportCommands, ExternalAddressesAndTheLogFolder) {
  Commands c;
  // The prefix must match exactly: an upper-case scheme, a leading space, plain http and a cut-off
  // "https:/" are all turned down.
  for (const char* refused : {"HTTPS://tervo.app", " https://tervo.app", "http://tervo.app", "https:/", "mailto:x"}) {
    EXPECT_EQ(
        c.call("app_open_external", json::dump(json::Value(json::Object{{"url", json::Value(refused)}}))),
        json::dump(json::Value(json::Object{
            {"reject",
             json::Value(json::Object{
                 {"code", json::Value("invalid-argument")},
                 {"message", json::Value(std::string("openExternal requires an https:// URL: ") + refused)}})}})));
  }
  EXPECT_EQ(c.call("app_open_external", R"({"url":"https://"})"), R"({"resolve":null})");
  EXPECT_EQ(c.call("app_open_logs_folder"), R"({"resolve":null})");
  // opened() keeps call order, and the five refused addresses left no entry in it.
  EXPECT_EQ(c.app->opened(), (std::vector<std::string>{"url:https://", "path:" + (c.dir / "logs").string()}));
  c.app->set_opener_failure("nothing to open with");
  EXPECT_EQ(c.call("app_open_external", R"({"url":"https://tervo.app"})"),
            R"({"reject":{"code":"unavailable","message":"open url failed: nothing to open with"}})");
  EXPECT_EQ(c.call("app_open_logs_folder"),
            R"({"reject":{"code":"unavailable","message":"open logs folder failed: nothing to open with"}})");
  // The support commands answer null whatever happens.
  EXPECT_EQ(c.call("app_contact_support"), R"({"resolve":null})");
}

// A hostile value of any size comes back as a 64-byte excerpt, like every
// other refusal: a 10 MB address and a 1 MB command name.
TEST(SupportCommands, HostileValuesAreQuotedByTheirExcerpt) {
  Commands c;
  const std::string url = "http://" + std::string(10 << 20, 'u');
  const std::string name = "é" + std::string(1 << 20, 'n');  // a character straddles the cut
  const std::string url_excerpt = "http://" + std::string(57, 'u') + "\u2026";
  // "é" takes two bytes in UTF-8, so 62 letters fill the 64. A limit counted in characters would
  // leave room for 63.
  const std::string name_excerpt = "é" + std::string(62, 'n') + "\u2026";
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"app_open_external", json::dump(json::Value(json::Object{{"url", json::Value(url)}})),
       json::dump(json::Value(json::Object{
           {"reject", json::Value(json::Object{
                          {"code", json::Value("invalid-argument")},
                          {"message", json::Value("openExternal requires an https:// URL: " + url_excerpt)}})}}))},
      {name, "{}",
       json::dump(json::Value(json::Object{{"reject", json::Value("Command " + name_excerpt + " not found")}}))},
  };
  for (const auto& k : cases) {
    const std::string got = c.call(k.command, k.args);
    // The label is cut to 20 bytes because one of the names is over a megabyte long.
    EXPECT_EQ(got, k.answer) << k.command.substr(0, 20);
    EXPECT_LT(got.size(), 200u) << k.command.substr(0, 20);
  }
}

TEST(SupportCommands, ReportBugWithoutALogFolderAnswersNull) {
  test::LogRecorder logs;
  // Built without options, unlike the fixture, which sets a log folder every time.
  shell::headless::HeadlessBuilder builder;
  builder.invoke_handler(invoke::invoke_handler());
  builder.build({});
  auto app = builder.app();
  auto answer = app->call("main", "app_report_bug", json::Value(json::Object{}));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  // The null answer hides the reason, so the log line is the only sign of why no report was made.
  EXPECT_TRUE(logs.has("WARN tervo_lib::commands support.report.no-log-dir"));
  EXPECT_TRUE(app->opened().empty());
  async_runtime().wait_idle(test::kPatience);
  app->shutdown();
}

TEST(SupportCommands, ReportBugPreparesTheBundle) {
  Commands c;
  test::write_bytes(c.dir / "logs/main.log", "x\n");
  EXPECT_EQ(c.call("app_report_bug"), R"({"resolve":null})");
  const auto opened = c.app->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].starts_with("reveal:"));
  EXPECT_TRUE(opened[0].ends_with(".zip"));
  EXPECT_TRUE(opened[1].starts_with("url:mailto:support@tervo.app?subject=Tervo%20bug%20report&body="));
  // Dropping the seven characters of "reveal:" leaves the path of the zip. Its whole parent folder
  // is deleted, so the bundle must lie in a folder of its own.
  std::filesystem::remove_all(std::filesystem::path(opened[0].substr(7)).parent_path());
}

}  // namespace
}  // namespace tervo::commands
