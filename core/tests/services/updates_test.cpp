/*
 * Takes the update service through check, download, install and quit, and compares the states it
 * announces with the tray's calls and the log. The service tests drive a Harness, a headless
 * application whose service gets a FakeUpdater with canned results, gates that hold a step, and
 * counters. Steps are spawned on the async runtime, while events and tray calls arrive as the
 * application is pumped, so tests wait for a state and settle() before they compare whole lists.
 * The live tests put the real updater in the fake's place, with a loopback HTTPS server and an
 * install tree in a temporary folder.
 */
#include "core/src/services/updates.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/services/async_runtime.h"
#include "core/src/services/update_checker.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/settings_db.h"
#include "shell/headless/headless.h"

namespace tervo::updates {
namespace {

using namespace std::chrono_literals;
using updater::UpdateHandle;
using updater::UpdaterError;
using Kind = UpdateStateDto::Kind;

// The harness's clock returns this fixed time, so checkedAt can stand as a literal in the expected
// JSON. The number is repeated there and must change in both places.
constexpr std::int64_t kNow = 1767225600000;

// A gate a fake step waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Open from the start, so a test that does not touch a gate is not held up by it.
  bool open = true;
  // Close a gate before spawning the step it should hold; a step that has already passed is not
  // called back.
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  // The condition is tested under the lock before sleeping, so a release that came first is not
  // missed and a spurious wake-up sleeps again. There is no time limit: a gate nobody opens holds
  // its thread for good.
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

// The plain fields are read by the spawned steps without a lock, so a test sets them while no step
// that reads them is running. The counters are atomic because tests poll them during a step.
struct FakeUpdater final : updater::SelfUpdater {
  Gate check_gate;
  Gate download_gate;
  // By default a check finds 1.11.0, so a test that changes nothing goes all the way to
  // "ready-to-install" on the automatic path.
  std::expected<std::optional<UpdateHandle>, UpdaterError> check_result =
      std::optional<UpdateHandle>(UpdateHandle{"1.11.0", "https://h/a", "sig", "", std::nullopt});
  std::vector<std::uint64_t> chunks;
  std::optional<std::uint64_t> total;
  // Three bytes are enough, since the fake's install() ignores the archive it is given.
  std::expected<updater::ArchiveFile, UpdaterError> download_result =
      *updater::ArchiveFile::from_bytes(std::vector<std::uint8_t>{1, 2, 3});
  // A default-constructed expected<void> holds success, so installs work unless a test says
  // otherwise.
  std::expected<void, UpdaterError> install_result;
  std::atomic<int> checks{0}, downloads{0}, installs{0};
  std::vector<std::chrono::steady_clock::time_point> deadlines;

  std::expected<std::optional<UpdateHandle>, UpdaterError> check() override {
    // Counted before the gate: once a test sees the count rise, the check is underway and, with
    // the gate closed, cannot end.
    ++checks;
    check_gate.wait();
    return check_result;
  }
  std::expected<updater::ArchiveFile, UpdaterError> download(const UpdateHandle&,
                                                             const updater::ChunkFn& on_chunk) override {
    ++downloads;
    // The chunks are reported before the gate, so a held download stands at its last progress
    // value without being finished.
    for (auto n : chunks) on_chunk(n, total);
    download_gate.wait();
    return download_result;
  }
  std::expected<void, UpdaterError> install(const UpdateHandle&, const updater::ArchiveFile&,
                                            std::chrono::steady_clock::time_point deadline) override {
    ++installs;
    // Kept so that a test can compare the time limit the service passed with its own clock
    // readings.
    deadlines.push_back(deadline);
    return install_result;
  }
};

struct FakeTray final : UpdateTray {
  // Both lists keep every call in order, repeated values included, so tests can count the calls as
  // well as read the last one.
  std::vector<bool> pending;
  std::vector<UpdateOffer> offers;
  void set_update_pending(bool on) override { pending.push_back(on); }
  void set_update_offer(UpdateOffer offer) override { offers.push_back(offer); }
};

// A headless application with the settings store, a tray and the service.
struct Harness {
  // Must stay ahead of `settings`, whose initialiser uses db.write: members are built in the order
  // they are declared.
  test::SettingsDb db;
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(db.write);
  shell::headless::HeadlessBuilder builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeUpdater> fake = std::make_shared<FakeUpdater>();
  std::atomic<int> restarts{0};
  std::shared_ptr<UpdatesService> service;
  std::shared_ptr<UpdateChecker> checker;

  // Without a `source` the service gets the fake. The automatic path is the setting's default, so
  // only the manual one writes it, and does so before the listener below is subscribed, so that
  // the write does not count as a change made during the test.
  explicit Harness(bool automatic = true, updater::UpdaterSource source = {}) {
    builder.build({});
    app = builder.app();
    app->manage(settings);
    app->manage<UpdateTray>(tray);
    if (!automatic) {
      EXPECT_TRUE(settings->set("updates.autoInstall", json::Value(false)));
    }
    UpdatesDeps deps;
    deps.app = app;
    if (source) {
      deps.updater = std::move(source);
    } else {
      // Hands out the same fake at each call, so its counters and results span the whole test.
      deps.updater = [f = fake]() -> std::expected<std::shared_ptr<updater::SelfUpdater>, UpdaterError> { return f; };
    }
    // The restart is only counted. The lambda holds `this`, so no spawned work may outlive the
    // harness; the destructor waits for it.
    deps.restart = [this] { ++restarts; };
    deps.clock = [] { return kNow; };
    service = UpdatesService::create(std::move(deps));
    // The checker's callback is empty and its times are an hour long, so the checks a test counts
    // are those it spawned itself.
    checker = std::make_shared<UpdateChecker>(
        settings, [] {}, 1h, 1h);
    // From here on a change of updates.checkEnabled or updates.autoInstall acts on the service. It
    // comes last because the listener needs both the service and the checker.
    settings->subscribe(updates_listener(service, checker));
  }
  // The order matters. The gates open first, since a step still held at one would never end; then
  // the runtime finishes while the members its work uses are alive; then the application shuts
  // down. This also covers a test that an ASSERT left early.
  ~Harness() {
    fake->check_gate.release();
    fake->download_gate.release();
    async_runtime().wait_idle(test::kPatience);
    app->shutdown();
  }
  // The states announced so far, as compact JSON.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    // Events not pumped yet are missing from this list, so callers pump() or settle() first.
    for (const auto& e : app->events()) {
      if (e.event == "updates:state-changed") out.push_back(json::dump(e.payload));
    }
    return out;
  }
  // Looks at the service's state, not at the events: when it returns, the matching event or tray
  // call may still be on its way. It also returns at once if the state already has this kind, say
  // an error left over from an earlier round.
  bool wait_kind(Kind kind) {
    return app->pump_until([&] { return service->get_state().kind == kind; }, test::kPatience);
  }
  // The runtime finishes first and the pump follows, so that what the work posted is delivered.
  // The other way round could leave the last events behind.
  void settle() {
    async_runtime().wait_idle(test::kPatience);
    app->pump();
  }
};

// These are compared as text, so the order of the keys and the lack of spaces count too.
const std::string kChecking = R"({"kind":"checking"})";
const std::string kAvailable = R"({"kind":"available","version":"1.11.0","checkedAt":1767225600000})";
const std::string kReady = R"({"kind":"ready-to-install","version":"1.11.0"})";

std::string downloading(int percent) {
  return R"({"kind":"downloading","version":"1.11.0","progressPercent":)" + std::to_string(percent) + "}";
}

// Each kind writes only the fields it has: checkedAt goes with "up-to-date", "available" and
// "error", for instance, but not with "downloading" or "ready-to-install".
TEST(UpdateState, JsonOfEveryKind) {
  const std::pair<UpdateStateDto, std::string> cases[] = {
      {UpdateStateDto::idle(), R"({"kind":"idle"})"},
      {UpdateStateDto::checking(), kChecking},
      {UpdateStateDto::up_to_date(5), R"({"kind":"up-to-date","checkedAt":5})"},
      {UpdateStateDto::available("1.11.0", kNow), kAvailable},
      {UpdateStateDto::downloading("1.11.0", 42), downloading(42)},
      {UpdateStateDto::ready_to_install("1.11.0"), kReady},
      {UpdateStateDto::error("download", UpdateReason::TimedOut, 7),
       R"({"kind":"error","phase":"download","reason":"timed-out","checkedAt":7})"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(json::dump(state.to_json()), text);
}

// On the automatic path the download needs no user, so "available" and "downloading" are pending
// yet offer nothing. "ready-to-install" offers the install on both paths. Whether an update is
// pending does not depend on the path.
TEST(UpdateState, TrayOffersFollowTheStateAndThePath) {
  struct Case {
    UpdateStateDto state;
    bool pending;
    UpdateOffer manual;
    UpdateOffer automatic;
  };
  const Case cases[] = {
      {UpdateStateDto::idle(), false, UpdateOffer::None, UpdateOffer::None},
      {UpdateStateDto::checking(), false, UpdateOffer::None, UpdateOffer::None},
      {UpdateStateDto::available("1", 0), true, UpdateOffer::Download, UpdateOffer::None},
      {UpdateStateDto::downloading("1", 5), true, UpdateOffer::Downloading, UpdateOffer::None},
      {UpdateStateDto::ready_to_install("1"), true, UpdateOffer::Install, UpdateOffer::Install},
      {UpdateStateDto::error("check", UpdateReason::Offline, 0), false, UpdateOffer::None, UpdateOffer::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_pending(c.state), c.pending);
    EXPECT_EQ(update_offer(c.state, false), c.manual);
    EXPECT_EQ(update_offer(c.state, true), c.automatic);
  }
}

TEST(UpdatesService, CheckFindsNothingOrFails) {
  Harness h;
  EXPECT_EQ(json::dump(h.service->get_state().to_json()), R"({"kind":"idle"})");
  h.fake->check_result = std::optional<UpdateHandle>();
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::UpToDate));
  h.settle();  // the first check's events are delivered before the second starts
  h.fake->check_result = std::unexpected(UpdaterError{UpdaterError::Kind::Http, true, false, "refused"});
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::Error));
  h.settle();
  EXPECT_EQ(h.states(),
            (std::vector<std::string>{kChecking, R"({"kind":"up-to-date","checkedAt":1767225600000})", kChecking,
                                      R"({"kind":"error","phase":"check","reason":"offline",)"
                                      R"("checkedAt":1767225600000})"}));
  // One call for each of the four states, though the offer stays the same: it is the change of
  // kind that reaches the tray.
  EXPECT_EQ(h.tray->offers, std::vector<UpdateOffer>(4, UpdateOffer::None));
}

TEST(UpdatesService, AutomaticPathDownloadsWithProgressAndRefusesChecksMeanwhile) {
  test::LogRecorder logs;
  Harness h;
  // The sums are 30, 60, 60 and 100 of 100. The empty chunk leaves 60 as it was, and an equal
  // state is not announced, so 60 appears once in the list below.
  h.fake->chunks = {30, 30, 0, 40};
  h.fake->total = 100;
  // Closed before the check, because the automatic path goes straight on to the download. It keeps
  // the state at "downloading" while the second check is tried.
  h.fake->download_gate.close();
  h.service->spawn_check();
  ASSERT_TRUE(h.app->pump_until([&] { return h.fake->downloads.load() == 1; }, test::kPatience));
  ASSERT_TRUE(h.app->pump_until([&] { return h.service->get_state().progress_percent == 100; }, test::kPatience));
  h.service->spawn_check();  // refused while downloading
  h.fake->download_gate.release();
  ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
  h.service->spawn_check();  // refused while ready
  h.settle();
  // Both later calls were refused before they reached the updater, and each left one log line,
  // counted below.
  EXPECT_EQ(h.fake->checks.load(), 1);
  // The 0 is announced when the download starts, before the first chunk.
  EXPECT_EQ(h.states(), (std::vector<std::string>{kChecking, kAvailable, downloading(0), downloading(30),
                                                  downloading(60), downloading(100), kReady}));
  EXPECT_TRUE(h.service->has_archive());
  EXPECT_EQ(logs.messages_starting("updates.check.skipped-pending").size(), 2u);
  // The tray: no item while available and downloading on this path, then install.
  EXPECT_EQ(h.tray->pending, (std::vector<bool>{false, true, true, true}));
  // Seven states but four entries, since the progress steps stay within one kind.
  EXPECT_EQ(h.tray->offers,
            (std::vector<UpdateOffer>{UpdateOffer::None, UpdateOffer::None, UpdateOffer::None, UpdateOffer::Install}));
}

TEST(UpdatesService, ProgressWithoutATotalAndWithAHugeCount) {
  {
    Harness h;
    // Without a total there is no percentage to work out, so the 20 bytes leave the state at 0 and
    // announce nothing.
    h.fake->chunks = {10, 10};
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    h.settle();
    EXPECT_EQ(h.states(), (std::vector<std::string>{kChecking, kAvailable, downloading(0), kReady}));
  }
  {
    Harness h;
    // Times 100 this would be about twice what 64 bits hold, so a plain multiplication would wrap
    // round. It is also far more than the total of 1000, and the percentage must still stop at
    // 100.
    h.fake->chunks = {UINT64_MAX / 50};
    h.fake->total = 1000;
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    h.settle();
    EXPECT_EQ(h.states(), (std::vector<std::string>{kChecking, kAvailable, downloading(0), downloading(100), kReady}));
  }
}

TEST(UpdatesService, ManualPathWaitsForTheUserAndAutoInstallStartsTheDownload) {
  Harness h(/*automatic=*/false);
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::Available));
  h.settle();
  EXPECT_EQ(h.fake->downloads.load(), 0);
  EXPECT_EQ(h.tray->offers.back(), UpdateOffer::Download);
  // A download request from another epoch does nothing.
  h.service->spawn_download_with_epoch(h.service->epoch() + 1);
  h.settle();
  EXPECT_EQ(h.service->get_state().kind, Kind::Available);

  // Holds the download underway while the setting is switched back below.
  h.fake->download_gate.close();
  // Switching the setting on while a release is available starts its download, with no request
  // from the user.
  ASSERT_TRUE(h.settings->set("updates.autoInstall", json::Value(true)));
  ASSERT_TRUE(h.wait_kind(Kind::Downloading));
  // The running download goes on, but the tray now follows the manual path, which shows
  // Downloading where the automatic one shows nothing.
  ASSERT_TRUE(h.settings->set("updates.autoInstall", json::Value(false)));
  h.app->pump();
  EXPECT_EQ(h.tray->offers.back(), UpdateOffer::Downloading);
  h.fake->download_gate.release();
  ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
  // Downloading again from "ready-to-install" does nothing.
  h.service->spawn_download_with_epoch(h.service->epoch());
  h.settle();
  EXPECT_EQ(h.fake->downloads.load(), 1);
}

// Switching off brings the service to idle at once. The step already running is not cut short: it
// goes on to its end, and its result is dropped there as stale.
TEST(UpdatesService, SwitchingChecksOffDropsWhateverIsUnderway) {
  {
    // A check that ends after the switch changes nothing, even with a release.
    test::LogRecorder logs;
    Harness h;
    h.fake->check_gate.close();
    h.service->spawn_check();
    ASSERT_TRUE(h.app->pump_until([&] { return h.fake->checks.load() == 1; }, test::kPatience));
    ASSERT_TRUE(h.settings->set("updates.checkEnabled", json::Value(false)));
    // Neither pumped nor waited for: the service is already idle when set() returns.
    EXPECT_EQ(h.service->get_state().kind, Kind::Idle);
    h.fake->check_gate.release();
    h.settle();
    EXPECT_EQ(h.service->get_state().kind, Kind::Idle);
    EXPECT_FALSE(h.service->has_pending());
    EXPECT_EQ(logs.messages_starting("updates.check.dropped-stale").size(), 1u);
    // Switching on again stays idle until the next check.
    ASSERT_TRUE(h.settings->set("updates.checkEnabled", json::Value(true)));
    h.settle();
    // The fake would find 1.11.0 again, so staying idle shows that no check was started.
    EXPECT_EQ(h.service->get_state().kind, Kind::Idle);
  }
  {
    // A download: idle at once, no more progress, its archive discarded.
    Harness h;
    h.fake->download_gate.close();
    h.service->spawn_check();
    ASSERT_TRUE(h.app->pump_until([&] { return h.fake->downloads.load() == 1; }, test::kPatience));
    ASSERT_TRUE(h.settings->set("updates.checkEnabled", json::Value(false)));
    EXPECT_EQ(json::dump(h.service->get_state().to_json()), R"({"kind":"idle"})");
    // The fake now returns a good archive, so if has_archive() is false, the service has discarded
    // it.
    h.fake->download_gate.release();
    h.settle();
    EXPECT_EQ(h.service->get_state().kind, Kind::Idle);
    EXPECT_FALSE(h.service->has_archive());
    // A late progress or "ready-to-install" event would stand here in place of idle.
    EXPECT_EQ(h.states().back(), R"({"kind":"idle"})");
  }
}

// The check started the work, but the error names the phase that failed. The log level follows the
// reason: a bad signature is logged as ERROR, a timeout as WARN.
TEST(UpdatesService, DownloadFailuresAreErrorsOfTheirPhase) {
  test::LogRecorder logs;
  Harness h;
  h.fake->download_result = std::unexpected(UpdaterError{UpdaterError::Kind::Signature, false, false, "bad"});
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::Error));
  EXPECT_EQ(json::dump(h.service->get_state().to_json()),
            R"({"kind":"error","phase":"download","reason":"signature","checkedAt":1767225600000})");
  EXPECT_TRUE(logs.has("ERROR tervo_lib::updates updates.download.failed reason=Signature: bad"));
  // Checks run again after a failed download.
  h.fake->download_result = std::unexpected(UpdaterError{UpdaterError::Kind::Http, false, true, "slow"});
  h.service->spawn_check();
  // The state may still be the first round's error, for which wait_kind() would return at once. A
  // count of 2 shows that the second download has begun.
  ASSERT_TRUE(h.app->pump_until([&] { return h.fake->downloads.load() == 2; }, test::kPatience));
  ASSERT_TRUE(h.wait_kind(Kind::Error));
  EXPECT_EQ(h.service->get_state().reason, "timed-out");
  EXPECT_TRUE(logs.has("WARN tervo_lib::updates updates.download.failed reason=TimedOut: slow"));
}

TEST(UpdatesService, InstallRestartsOnceAndAFailureEndsInError) {
  {
    Harness h;
    h.service->spawn_install_and_restart();  // nothing to install yet
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    // The first call takes the archive out of the service, which is what keeps a double click from
    // installing or restarting twice.
    h.service->spawn_install_and_restart();
    h.service->spawn_install_and_restart();  // the archive is gone
    h.settle();
    EXPECT_EQ(h.fake->installs.load(), 1);
    EXPECT_EQ(h.restarts.load(), 1);
  }
  {
    test::LogRecorder logs;
    Harness h;
    // Kind::Archive has no reason of its own, so the state can only say "unknown"; the text
    // "truncated" goes to the log.
    h.fake->install_result = std::unexpected(UpdaterError{UpdaterError::Kind::Archive, false, false, "truncated"});
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    // The tray's steps come through the main thread after the state: the
    // install offer, then none once the install failed.
    const auto tray_shows = [&](UpdateOffer offer) {
      // back() must not be called on an empty vector, and no tray call may have arrived yet.
      return h.app->pump_until([&] { return !h.tray->offers.empty() && h.tray->offers.back() == offer; },
                               test::kPatience);
    };
    ASSERT_TRUE(tray_shows(UpdateOffer::Install));
    h.service->spawn_install_and_restart();
    ASSERT_TRUE(h.wait_kind(Kind::Error));
    h.settle();
    EXPECT_EQ(h.service->get_state().phase, "install");
    EXPECT_EQ(h.service->get_state().reason, "unknown");
    // The archive is not kept for another try; after a failed install a new one has to be
    // downloaded.
    EXPECT_FALSE(h.service->has_archive());
    EXPECT_EQ(h.restarts.load(), 0);
    ASSERT_TRUE(tray_shows(UpdateOffer::None));
    EXPECT_EQ(h.tray->pending.back(), false);
    EXPECT_TRUE(logs.has("ERROR tervo_lib::updates updates.install.failed reason=Unknown: truncated"));
  }
}

TEST(UpdatesService, InstallOnQuitNeedsTheAutomaticPath) {
  {
    test::LogRecorder logs;
    Harness h;
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    const auto asked = std::chrono::steady_clock::now();
    // Runs in the calling thread, unlike the spawned steps, so the install has been counted when
    // it returns.
    h.service->install_on_quit();
    EXPECT_EQ(h.fake->installs.load(), 1);
    // Bounded: the session that ends the program waits only so long.
    ASSERT_EQ(h.fake->deadlines.size(), 1u);
    EXPECT_GT(h.fake->deadlines[0], asked);
    // The clock is read before and after the call, so both bounds hold however slowly the test
    // runs.
    EXPECT_LE(h.fake->deadlines[0], std::chrono::steady_clock::now() + kInstallOnQuitLimit);
    // The program is ending anyway: no restart is asked for, and the state is left as it was.
    EXPECT_EQ(h.restarts.load(), 0);
    EXPECT_EQ(h.service->get_state().kind, Kind::ReadyToInstall);
    EXPECT_TRUE(logs.has("INFO tervo_lib::updates updates.installed-on-quit"));
  }
  {
    Harness h(/*automatic=*/false);
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::Available));
    // On the manual path nothing downloads by itself, so the request is made here with the present
    // epoch.
    h.service->spawn_download_with_epoch(h.service->epoch());
    ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
    h.service->install_on_quit();
    // An archive is ready here just as above; the setting alone makes the difference.
    EXPECT_EQ(h.fake->installs.load(), 0);
  }
}

TEST(UpdatesService, AnEqualStateEmitsNothing) {
  Harness h;
  // The service starts idle, so this call changes nothing, and neither does the second
  // up_to_date(1). That leaves two events for four calls.
  h.service->set_state(UpdateStateDto::idle());
  h.service->set_state(UpdateStateDto::up_to_date(1));
  h.service->set_state(UpdateStateDto::up_to_date(1));
  h.service->set_state(UpdateStateDto::up_to_date(2));
  h.app->pump();
  EXPECT_EQ(h.states(), (std::vector<std::string>{R"({"kind":"up-to-date","checkedAt":1})",
                                                  R"({"kind":"up-to-date","checkedAt":2})"}));
  // A change within one kind leaves the tray alone.
  EXPECT_EQ(h.tray->offers.size(), 1u);
}

// The whole road against the loopback release host.
struct LiveRelease {
  test::HttpsServer server;
  test::SigningKey key;
  test::TempDir dir;
  updater::Config config;
  // Lays out an installed tree of 1.10.0 whose program file holds its version as text, so reading
  // it tells which tree is in place. The tree lies directly in the download folder, which lets a
  // test list what an update leaves beside it.
  LiveRelease() {
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = key.pubkey_base64();
    config.current_version = *shell::SemVer::parse("1.10.0");
    config.ca_file = test::TestPki::get().ca_file;
    config.check_timeout = test::kPatience;
    config.connect_timeout = test::kPatience;
    config.install_root = dir / "tervo";
    config.download_dir = dir.path();
    std::filesystem::create_directories(config.install_root);
    test::write_bytes(config.install_root / "product.json", test::product_json("1.10.0"));
    test::write_bytes(config.install_root / "tervo", "1.10.0", 0755);
  }
  // Copies the config, so changes made after this call do not reach the harness. build() runs when
  // the service asks for its updater, which is why a bad config shows up as a failed check.
  updater::UpdaterSource source() const {
    return [c = config] { return updater::build(c); };
  }
  // `signature` is the archive's. The manifest is signed with the release key whatever is passed,
  // so a wrong archive signature gets past the check and fails in the download.
  void publish(const std::string& archive, const std::string& signature) {
    const std::string manifest = R"({"version":"1.11.0","platforms":{"linux-x86_64":{"url":")" +
                                 server.url("/tervo.tar.gz") + R"(","signature":")" + signature + R"("}}})";
    server.route("/latest.json", test::Route{200, manifest});
    server.route("/latest.json.minisig", test::Route{200, key.signature_file(manifest)});
    server.route("/tervo.tar.gz", test::Route{200, archive});
  }
};

TEST(UpdatesLive, UpToDateOfflineAndAWrongSignature) {
  LiveRelease r;
  r.server.route("/latest.json", test::Route{204, ""});
  {
    Harness h(true, r.source());
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::UpToDate));
  }
  {
    // A release of its own, so that the closed port does not affect `r`, which the next block uses
    // again.
    LiveRelease offline;
    offline.config.endpoints = {test::closed_port_url("/latest.json")};
    Harness h(true, offline.source());
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::Error));
    EXPECT_EQ(h.service->get_state().reason, "offline");
  }
  {
    const std::string archive =
        test::make_tar_gz({test::product_entry("1.11.0"), {"tervo", "1.11.0", test::TarEntry::Type::File, 0755}});
    // Signed by a key made on the spot, which config.pubkey does not match.
    r.publish(archive, test::SigningKey().sign(archive));
    Harness h(true, r.source());
    h.service->spawn_check();
    ASSERT_TRUE(h.wait_kind(Kind::Error));
    EXPECT_EQ(json::dump(h.service->get_state().to_json()),
              R"({"kind":"error","phase":"download","reason":"signature","checkedAt":1767225600000})");
    EXPECT_FALSE(h.service->has_archive());
  }
}

TEST(UpdatesLive, ProgressToReadyThenInstallSwapsTheTree) {
  LiveRelease r;
  const std::string archive = test::make_tar_gz({test::product_entry("1.11.0"),
                                                 {"tervo", "1.11.0", test::TarEntry::Type::File, 0755},
                                                 {"data.bin", std::string(300000, 'z')}});
  r.publish(archive, r.key.sign(archive));
  Harness h(true, r.source());
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::ReadyToInstall));
  h.settle();
  const auto states = h.states();
  // At least "checking", "available", 0, 100 and "ready-to-install". How many progress steps lie
  // between depends on how the body arrives in chunks, so only the ends are compared.
  ASSERT_GE(states.size(), 5u);
  EXPECT_EQ(states[2], downloading(0));
  EXPECT_EQ(states[states.size() - 2], downloading(100));
  EXPECT_EQ(states.back(), kReady);
  EXPECT_EQ(test::read_bytes(r.config.install_root / "tervo"), "1.10.0");  // not before the install step
  h.service->spawn_install_and_restart();
  // The restart follows the install, so once it is counted the new tree must be in place.
  ASSERT_TRUE(h.app->pump_until([&] { return h.restarts.load() == 1; }, test::kPatience));
  EXPECT_EQ(test::read_bytes(r.config.install_root / "tervo"), "1.11.0");
  // The old tree had no data.bin, so its presence shows that the whole tree was exchanged, not
  // just the program.
  EXPECT_TRUE(std::filesystem::exists(r.config.install_root / "data.bin"));
  // The download's file had no name: only the tree and the one it replaced
  // (in the staging folder the exchange left it in) lie in the folder.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(r.dir.path())) beside.push_back(e.path().filename());
  // The iterator gives no fixed order. Sorted, the name with the leading point comes before
  // "tervo".
  std::sort(beside.begin(), beside.end());
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_TRUE(beside[0].starts_with(".tervo-update-")) << beside[0];
  EXPECT_EQ(beside[1], "tervo");
}

TEST(UpdatesLive, WithoutAKeyTheCheckAsksNothing) {
  LiveRelease r;
  r.config.pubkey.clear();
  // With this route a check that did ask would end "up-to-date", so the error below cannot come
  // from the server.
  r.server.route("/latest.json", test::Route{204, ""});
  Harness h(true, r.source());
  h.service->spawn_check();
  ASSERT_TRUE(h.wait_kind(Kind::Error));
  EXPECT_EQ(json::dump(h.service->get_state().to_json()),
            R"({"kind":"error","phase":"check","reason":"signature","checkedAt":1767225600000})");
  EXPECT_EQ(r.server.total_requests(), 0);
}

}  // namespace
}  // namespace tervo::updates
