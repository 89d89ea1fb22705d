// The whole road of a copy: the wiring in a headless application, the
// memory platform, the real engine and a migrated database.
#include <gtest/gtest.h>

#include "core/src/capture/copy_links.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/pause.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

// Drives copies through the wired capture by hand: a test changes the in-memory pasteboard, front
// application or installed applications, calls poll(), and reads the outcome back as database
// rows, application events and log lines. What the start-up seeding reads, such as the installed
// applications or a stored ledger, has to be in place before wire(), while a copy made after it is
// picked up at the next poll(). Shared state such as the pause module or the privacy settings is
// fetched from the application by type and changed between polls. Two tests go around the
// pasteboard and call capture_platform_from and on_copy_hook directly.
std::vector<std::vector<std::string>> settings_row(WiredCapture& w, const std::string& key) {
  return w.rows("SELECT value FROM settings WHERE key = '" + key + "'");
}

TEST(EndToEnd, ATextCopyFromAnApplicationBecomesOneAnnouncedRow) {
  WiredCapture w;
  LogRecorder log;
  // On the pasteboard before wire(), so the first poll must leave it alone: what is already there
  // at the start does not count as a copy.
  w.pasteboard->copy_text("present before start");
  w.windows->set_front(app_window(42, "TextEdit", "TextEdit.app"));
  // The number 42 ties these strings to the front application set above; the first one ends up in
  // source_window_title.
  w.windows->set_strings(42, {"Notes.txt", std::nullopt});
  w.icons->set_icon("/Applications/TextEdit.app", png_image(2, 2));
  w.wire();
  w.poll();
  EXPECT_TRUE(w.rows("SELECT id FROM items").empty());
  // No curated application installed: the seeding writes and logs nothing.
  EXPECT_TRUE(settings_row(w, "privacy.blocklist").empty());
  // No rows means the key is absent, which is different from a stored empty list: with nothing to
  // seed, the ledger is not written either.
  EXPECT_TRUE(settings_row(w, "privacy.seededAppKeys").empty());
  EXPECT_TRUE(log.messages_starting("seed").empty());

  // Two flavours of one copy make one row: the plain text becomes text_content and the HTML goes
  // beside it in text_alt_html. The plain text is 8 bytes long, and that is the bytes=8 of the log
  // line, so the 12 bytes of HTML are not counted. Text that parses as JSON still has the kind
  // text.
  w.pasteboard->copy({flavour("public.utf8-plain-text", R"({"a": 1})"), flavour("public.html", "<pre>x</pre>")});
  w.poll();
  const auto rows = w.rows(
      "SELECT id, kind, text_content, text_alt_html, source_app_name, source_app_key, source_window_title, "
      "engine_version FROM items");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0][0];
  EXPECT_EQ(id.size(), 26u);  // a ULID
  // The id is generated, so the row is compared with its own id here; the other seven columns are
  // the real check.
  EXPECT_EQ(rows[0], (std::vector<std::string>{id, "text", R"({"a": 1})", "<pre>x</pre>", "TextEdit", "textedit",
                                               "Notes.txt", "2.6.0"}));
  // The whole list is compared, so this also shows that wiring and the first poll raised no event,
  // and that the stored item is announced ahead of the capture.
  EXPECT_EQ(w.event_names(), (std::vector<std::string>{"storage:item-added", "clipboard:capture"}));
  EXPECT_EQ(*w.app->events()[0].payload.find("id"), json::Value(id));
  EXPECT_TRUE(log.has("INFO tervo_lib::capture capture.success id=" + id + " kind=text bytes=8 app=textedit"));
  // The source application's icon is cached once.
  EXPECT_TRUE(icons::has_cached_icon(w.items.dir.path() / "icons.noindex", "textedit"));
}

TEST(EndToEnd, NothingIsCapturedBeforeGoingLiveAndTheStarterRunsOnce) {
  WiredCapture w;
  // With false, wire() stops short of going live: w.loop stays empty and the start waits in a
  // CaptureStarter managed by the application.
  w.wire(false);
  EXPECT_FALSE(w.loop);
  auto starter = w.app->try_state<CaptureStarter>();
  ASSERT_TRUE(starter);
  auto closure = starter->take();
  ASSERT_TRUE(closure);
  // The first take() moved the closure out, so a second caller gets nothing and cannot start a
  // second loop.
  EXPECT_FALSE(starter->take());
  (*closure)();
  ASSERT_TRUE(w.loop);
  w.pasteboard->copy_text("after going live");
  w.poll();
  EXPECT_EQ(w.rows("SELECT count(*) FROM items"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(EndToEnd, TheProgramsOwnWriteIsSkipped) {
  WiredCapture w;
  w.wire();
  auto suppression = w.app->try_state<Locked<suppression::SuppressionBuffer>>();
  ASSERT_TRUE(suppression);
  clipboard::SystemClipboardWriter writer(w.pasteboard);
  // The stamp comes before the write, so the buffer already knows the text when the poll finds the
  // pasteboard changed. Both calls must use the same text. The guard from lock() lasts just for
  // this statement and is released before the write and the poll.
  suppression->lock()->stamp_text("from history");
  ASSERT_TRUE(writer.write_text("from history", std::nullopt, std::nullopt));
  w.poll();
  EXPECT_TRUE(w.rows("SELECT id FROM items").empty());
  EXPECT_TRUE(w.event_names().empty());
}

TEST(EndToEnd, APdfCopyIsPreviewedByThePlatformsRenderer) {
  WiredCapture w;
  // The 3 by 4 size given here comes back as image_width and image_height of the stored object,
  // which shows that the preview came from this renderer.
  w.pdf->set_page(platform::Image{png_image(3, 4), "image/png", 3, 4});
  w.wire();
  w.pasteboard->copy({flavour("com.adobe.pdf", "%PDF-1.4")});
  w.poll();
  EXPECT_EQ(w.pdf->documents(), (std::vector<Bytes>{bytes_of("%PDF-1.4")}));
  EXPECT_EQ(w.rows("SELECT kind, object_label_uti, image_width, image_height FROM items"),
            (std::vector<std::vector<std::string>>{{"object", "com.adobe.pdf", "3", "4"}}));
}

// The capture's platform keeps the services it is made from; the renderer,
// when there is one, answers the PDF previews.
TEST(CapturePlatformFrom, TheServicesAndTheRendererWhenThereIsOne) {
  platform::Services services;
  services.pasteboard = std::make_shared<platform::memory::MemoryPasteboard>();
  services.windows = std::make_shared<platform::memory::MemoryWindowSystem>();
  services.icons = std::make_shared<platform::memory::MemoryIconSource>();
  services.installed = std::make_shared<platform::memory::MemoryInstalledApps>();
  const auto without = capture_platform_from(services);
  EXPECT_EQ(without.pasteboard, services.pasteboard);
  EXPECT_EQ(without.windows, services.windows);
  EXPECT_EQ(without.icons, services.icons);
  EXPECT_EQ(without.installed, services.installed);
  // Without a renderer the function is left empty, so it has to be tested before it is called.
  EXPECT_FALSE(without.render_pdf);
  EXPECT_FALSE(without.start_identities);
  EXPECT_TRUE(without.spawn);

  auto pdf = std::make_shared<platform::memory::MemoryPdfRenderer>();
  services.pdf = pdf;
  const auto with = capture_platform_from(services);
  ASSERT_TRUE(with.render_pdf);
  // No page is set yet, so the renderer answers nothing, but it still records the document: both
  // calls appear in documents() below.
  EXPECT_EQ(with.render_pdf(bytes_of("%PDF-1.7 a")), std::nullopt);
  const platform::Image page{png_image(1, 1), "image/png", 1, 1};
  // Set after the platform was built and still seen by the next call, so render_pdf works on the
  // shared renderer and not on a copy of it.
  pdf->set_page(page);
  EXPECT_EQ(with.render_pdf(bytes_of("%PDF-1.7 b")), page);
  EXPECT_EQ(pdf->documents(), (std::vector<Bytes>{bytes_of("%PDF-1.7 a"), bytes_of("%PDF-1.7 b")}));
}

TEST(EndToEnd, ConcealedTransientAndBlocklistedCopiesAreSkipped) {
  WiredCapture w;
  LogRecorder log;
  w.windows->set_front(app_window(7, "1Password 7", "1Password 7.app"));
  w.wire();
  auto privacy = w.app->try_state<settings::SharedPrivacySettings>();
  ASSERT_TRUE(privacy);

  // Ordinary text travels beside the marker flavour, so without the marker this copy would be
  // stored.
  w.pasteboard->copy({flavour("public.utf8-plain-text", "hunter2"), flavour("org.nspasteboard.ConcealedType", "")});
  w.poll();
  w.pasteboard->copy({flavour("public.utf8-plain-text", "otp"), flavour("org.nspasteboard.TransientType", "")});
  w.poll();
  // A stored entry written with capitals still blocks the password manager.
  privacy->replace({{{privacy::BlocklistMatch::AppKey, "1Password*", std::nullopt}}, true, true});
  // This copy has no marker, so the entry just put in force has to stop it: 1Password* matches the
  // key 1password-7 once case is ignored and the star takes the rest. The new settings apply
  // without wiring again.
  w.pasteboard->copy_text("plain");
  w.poll();

  EXPECT_TRUE(w.rows("SELECT id FROM items").empty());
  EXPECT_EQ(log.messages_starting("capture.skipped"),
            (std::vector<std::string>{
                "INFO tervo_lib::capture capture.skipped reason=confidential app=1password-7",
                "INFO tervo_lib::capture capture.skipped reason=transient app=1password-7",
                "INFO tervo_lib::capture capture.skipped reason=blocklist app=1password-7",
            }));
  EXPECT_TRUE(w.event_names().empty());
}

TEST(EndToEnd, StartUpSeedingWritesTheCuratedEntriesAndLedger) {
  WiredCapture w;
  LogRecorder log;
  // Safari is installed too but is not a curated entry, so one entry is written and the log counts
  // 1.
  w.installed->set({{"Safari", "/Applications/Safari.app"},
                    {"Keychain Access", "/System/Applications/Utilities/Keychain Access.app"}});
  w.windows->set_front(app_window(3, "Keychain Access", "Keychain Access.app"));
  w.wire();
  // The blocklist stores whole entries with match and label, while the ledger below keeps the bare
  // keys.
  EXPECT_EQ(settings_row(w, "privacy.blocklist"),
            (std::vector<std::vector<std::string>>{
                {R"([{"match":"appKey","value":"keychain-access","label":"Keychain Access"}])"}}));
  EXPECT_EQ(settings_row(w, "privacy.seededAppKeys"),
            (std::vector<std::vector<std::string>>{{R"(["keychain-access"])"}}));
  EXPECT_TRUE(log.has("INFO tervo_lib seeded 1 curated privacy default(s)"));
  // The seeded entry is in force at once.
  w.pasteboard->copy_text("password");
  w.poll();
  EXPECT_TRUE(w.rows("SELECT id FROM items").empty());
}

TEST(EndToEnd, UnreadableLedgerCountsAsEmpty) {
  WiredCapture w;
  {
    // The guard holds the write connection until the inner scope ends, which frees it before
    // wire() seeds the settings.
    auto conn = w.items.db.write->lock();
    exec(*conn, "INSERT INTO settings(key, value) VALUES ('privacy.seededAppKeys', 'not json')");
  }
  w.installed->set({{"Bitwarden", "/Applications/Bitwarden.app"}});
  w.wire();
  // The unreadable value is replaced by a valid list and seeding goes on. The ledger records the
  // curated key with its star, not the name of the installed application.
  EXPECT_EQ(settings_row(w, "privacy.seededAppKeys"), (std::vector<std::vector<std::string>>{{R"(["bitwarden*"])"}}));
}

TEST(EndToEnd, PauseHoldsAndResumes) {
  WiredCapture w;
  w.wire();
  auto pause = w.app->try_state<pause::PauseModule>();
  ASSERT_TRUE(pause);
  pause->pause(pause::PauseDuration::Indefinite);
  w.pasteboard->copy_text("while paused");
  w.poll();
  EXPECT_TRUE(w.rows("SELECT id FROM items").empty());
  pause->resume();
  w.pasteboard->copy_text("after resume");
  w.poll();
  // The copy polled during the pause stored nothing, and resuming does not bring it back.
  EXPECT_EQ(w.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"after resume"}}));
  const auto events = w.app->events();
  // At least two, because the copy stored after the resume adds events of its own. The resume
  // being second shows that the held copy raised none.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].event, "pause:state-changed");
  EXPECT_EQ(json::dump(events[0].payload), R"({"paused":true,"reason":"indefinite"})");
  EXPECT_EQ(json::dump(events[1].payload), R"({"paused":false,"reason":null})");
}

TEST(EndToEnd, PauseAndBlocklistCommands) {
  WiredCapture w;
  w.installed->set({{"Slack", "/Applications/Slack.app"}});
  w.wire();
  // A refused command is still an answer, with ok false. Getting no answer at all fails the check
  // under the command's name, and the default Answer lets the test carry on.
  const auto call = [&](const char* command, const char* args) {
    auto answer = w.app->call("settings", command, json::parse(args).value());
    EXPECT_TRUE(answer) << command;
    return answer.value_or(shell::Answer{});
  };
  EXPECT_EQ(call("pause_get_state", "{}"),
            (shell::Answer{true, json::parse(R"({"paused":false,"reason":null})").value()}));
  EXPECT_EQ(call("pause_pause", R"({"duration":"indefinite"})"), (shell::Answer{true, nullptr}));
  EXPECT_EQ(json::dump(call("pause_get_state", "{}").value), R"({"paused":true,"reason":"indefinite"})");
  const auto refused = call("pause_pause", R"({"duration":"2h"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(call("pause_resume", "{}"), (shell::Answer{true, nullptr}));
  EXPECT_FALSE(w.app->try_state<pause::PauseModule>()->state().paused);

  // Answers keep the order of the entries. The name slack finds Slack regardless of case and takes
  // its label from the installed application; the unknown key stays in the list as not installed.
  const auto resolved =
      call("blocklist_resolve", R"({"entries":[{"match":"appName","value":"slack"},{"match":"appKey","value":"x"}]})");
  EXPECT_EQ(json::dump(resolved.value), R"([{"installed":true,"iconUrl":null,"label":"Slack"},)"
                                        R"({"installed":false,"iconUrl":null,"label":null}])");
  EXPECT_EQ(call("blocklist_pick_app", "{}"), (shell::Answer{true, nullptr}));
}

// Keeps each call as one string in order of arrival, so a test can compare the whole history; the
// views are copied into strings that outlive the call.
struct RecordingStack final : CopyStackLink {
  std::vector<std::string> calls;
  void captured(std::string_view id) override { calls.push_back("captured " + std::string(id)); }
  void skipped(std::string_view reason) override { calls.push_back("skipped " + std::string(reason)); }
};

struct RecordingTray final : CopyTrayLink {
  // Set by the test and returned by warning_shown(), so a case can pretend that a warning is on
  // display.
  bool warning = false;
  std::vector<std::string> calls;
  bool warning_shown() override { return warning; }
  void copy_feedback(bool indicator) override { calls.push_back(indicator ? "feedback on" : "feedback off"); }
};

// The capture wired and live, with recording stand-ins for the paste stack
// and the tray.
struct HookedCapture : WiredCapture {
  std::shared_ptr<RecordingStack> stack = std::make_shared<RecordingStack>();
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  HookedCapture() {
    wire();
    // Cast to the interface first, because managed state is found by its type. The links are added
    // after wire(), so the hook has to look them up when a copy happens.
    app->manage(std::shared_ptr<CopyStackLink>(stack));
    app->manage(std::shared_ptr<CopyTrayLink>(tray));
  }
};

TEST(EndToEnd, TheOnCopyHookFeedsTheStackAndTheTray) {
  HookedCapture w;
  auto& stack = w.stack;
  auto& tray = w.tray;

  w.pasteboard->copy_text("one");
  w.poll();
  w.pasteboard->copy({flavour("public.utf8-plain-text", "two"), flavour("org.nspasteboard.ConcealedType", "")});
  w.poll();
  ASSERT_EQ(stack->calls.size(), 2u);
  EXPECT_TRUE(stack->calls[0].starts_with("captured "));
  EXPECT_EQ(stack->calls[1], "skipped confidential");
  // No settings store and no warning: the indicator is off, nothing is posted.
  w.app->pump();
  EXPECT_TRUE(tray->calls.empty());

  tray->warning = true;
  w.pasteboard->copy_text("three");
  w.poll();
  // The stack was told during poll(), but the tray's feedback is posted to the application and
  // arrives when pump() runs.
  w.app->pump();
  EXPECT_EQ(tray->calls, std::vector<std::string>{"feedback off"});
}

TEST(EndToEnd, TheOnCopyHookByOutcomeIndicatorAndWarning) {
  HookedCapture w;
  auto& stack = w.stack;
  auto& tray = w.tray;
  auto store = settings::SettingsStore::create(w.items.db.write);
  w.app->manage(store);

  // One outcome with its settings and the calls expected. A capture reaches the tray when the
  // indicator or the warning is on, and the argument is the indicator alone: off with a warning
  // gives "feedback off", off without one gives nothing. A skip reaches the stack but not the
  // tray, and a failure reaches neither, even with both on.
  struct Case {
    const char* name;
    capture::CaptureOutcome outcome;
    std::optional<bool> indicator;  // none: the default
    bool warning;
    std::vector<std::string> stack_calls;
    std::vector<std::string> tray_calls;
  };
  const std::vector<Case> cases = {
      {"captured, indicator on", capture::Captured{"A"}, std::nullopt, false, {"captured A"}, {"feedback on"}},
      {"captured, indicator on, warning", capture::Captured{"B"}, true, true, {"captured B"}, {"feedback on"}},
      {"captured, indicator off, no warning", capture::Captured{"C"}, false, false, {"captured C"}, {}},
      {"captured, indicator off, warning", capture::Captured{"D"}, false, true, {"captured D"}, {"feedback off"}},
      {"skipped", capture::Skipped{capture::SkipReason::Transient}, true, true, {"skipped transient"}, {}},
      {"blocklisted", capture::Skipped{capture::SkipReason::Blocklist}, true, false, {"skipped blocklist"}, {}},
      {"failed", capture::Failed{}, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    // Written for each case, with none stored as true, so the value left by the case before cannot
    // carry over.
    ASSERT_TRUE(store->set("tray.showCopiedIndicator", json::Value(c.indicator.value_or(true)))) << c.name;
    stack->calls.clear();
    tray->calls.clear();
    tray->warning = c.warning;
    on_copy_hook(*w.app, c.outcome);
    // Runs the posted feedback before the comparison; left in the queue, it would show up in the
    // next case.
    w.app->pump();
    EXPECT_EQ(stack->calls, c.stack_calls) << c.name;
    EXPECT_EQ(tray->calls, c.tray_calls) << c.name;
  }
}

}  // namespace
}  // namespace tervo::test
