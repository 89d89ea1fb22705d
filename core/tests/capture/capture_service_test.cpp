/*
 * Runs clipboard captures through the capture service and checks the outcome with everything it
 * leaves behind: rows, blob files, log lines, events, cached icons and held grants. A copy passes
 * the privacy gate before an id is spent; then its blobs are written, its text is classified if
 * there is any within the limit, and the row is stored and announced. A failed blob or row ends in
 * Failed with one error line, while a failed preview costs just the preview. Each test has its own
 * fixture, so ids count up from ID0001.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/src/capture/capture.h"
#include "core/src/capture/pboard.h"
#include "core/src/util/base64.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using capture::Captured;
using capture::CaptureOutcome;
using capture::Failed;
using capture::Skipped;
using capture::SkipReason;
using namespace std::chrono_literals;

// The three texts are the app's name, its key and the window title, as the columns in the first
// test show.
const window_info::SourceInfo kSlack{"Slack", "slack", "general", std::nullopt};

// A copy with plain text alone; the two optional parts stay empty.
clipboard::TextCapture text(std::string t) { return {std::move(t), std::nullopt, std::nullopt}; }

TEST(CaptureService, TextIsClassifiedStoredAndAnnounced) {
  ServiceFixture f;
  LogRecorder log;
  f.provider->source = kSlack;
  auto outcome = f.handle(clipboard::TextCapture{"mail me@x.org", "<b>mail</b>", std::nullopt});
  EXPECT_EQ(outcome, CaptureOutcome(Captured{"ID0001"}));
  // The engine version marks the row as classified, and both times hold the same value for a new
  // item.
  EXPECT_EQ(f.rows("SELECT id, kind, engine_version, source_app_name, source_app_key, source_window_title, "
                   "text_alt_html, captured_at, updated_at, entities_json IS NOT NULL FROM items"),
            (std::vector<std::vector<std::string>>{{"ID0001", "text", "2.6.0", "Slack", "slack", "general",
                                                    "<b>mail</b>", "1700000000000", "1700000000000", "1"}}));
  // The address found in the text is also stored as a facet row of the item.
  EXPECT_EQ(f.rows("SELECT facet_kind, facet_value FROM item_facets WHERE item_id = 'ID0001'"),
            (std::vector<std::vector<std::string>>{{"entity", "email"}}));
  EXPECT_EQ(f.backend.events->calls(), std::vector<std::string>{"added ID0001"});
  EXPECT_TRUE(f.backend.events->always_unlocked());
  EXPECT_TRUE(log.has("INFO tervo_lib::capture capture.success id=ID0001 kind=text bytes=13 app=slack"));
}

TEST(CaptureService, NoSourceMeansNoBlocklistTestNoIconAndNullApp) {
  ServiceFixture f;
  LogRecorder log;
  // The pattern "*" is there to match any app name, so the capture can succeed only if the list is
  // not consulted without a source.
  f.privacy->replace({{{privacy::BlocklistMatch::AppName, "*", std::nullopt}}, true, true});
  EXPECT_EQ(f.handle(text("hello")), CaptureOutcome(Captured{"ID0001"}));
  EXPECT_TRUE(log.has("INFO tervo_lib::capture capture.success id=ID0001 kind=text bytes=5 app=null"));
  EXPECT_EQ(f.provider->icon_requests, 0);
  EXPECT_EQ(f.rows("SELECT source_app_name, source_app_key FROM items"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL"}}));
}

TEST(CaptureService, PrivacyGateOrderAndSwitches) {
  struct Case {
    const char* name;
    bool skip_confidential;
    bool skip_transient;
    std::vector<privacy::BlocklistEntry> blocklist;
    std::vector<std::string> types;
    // Empty when the copy must be captured.
    std::optional<SkipReason> reason;
  };
  // Both marks are set at once, so the reason given shows which test comes first.
  const std::vector<std::string> both = {"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType"};
  // Switching the tests off one by one shows the order: confidential, transient, blocklist. "sl*"
  // matches the key "slack" as a pattern and "SLACK" matches it whatever the case. In the last row
  // both marks are present but their switches are off, and "Mail" is not the source's name.
  const std::vector<Case> cases = {
      {"confidential wins over transient", true, true, {}, both, SkipReason::Confidential},
      {"confidential off: transient", false, true, {}, both, SkipReason::Transient},
      {"both off: blocklist",
       false,
       false,
       {{privacy::BlocklistMatch::AppKey, "sl*", std::nullopt}},
       both,
       SkipReason::Blocklist},
      {"a key entry in capitals blocks",
       true,
       true,
       {{privacy::BlocklistMatch::AppKey, "SLACK", std::nullopt}},
       {},
       SkipReason::Blocklist},
      {"nothing applies", false, false, {{privacy::BlocklistMatch::AppName, "Mail", std::nullopt}}, both, std::nullopt},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    LogRecorder log;
    f.provider->source = kSlack;
    // The icon carries the source's own key, under which the captured case finds it in the cache.
    f.provider->icon = window_info::FrontmostIcon{"slack", "data:image/png;base64," + base64::encode(png_image(1, 1))};
    f.privacy->replace({c.blocklist, c.skip_confidential, c.skip_transient});
    const auto outcome = f.handle(text("secret"), c.types);
    if (c.reason) {
      EXPECT_EQ(outcome, CaptureOutcome(Skipped{*c.reason})) << c.name;
      EXPECT_TRUE(log.has(fmt::format("INFO tervo_lib::capture capture.skipped reason={} app=slack",
                                      capture::skip_reason_text(*c.reason))))
          << c.name;
      EXPECT_TRUE(f.rows("SELECT id FROM items").empty()) << c.name;
      EXPECT_EQ(f.provider->icon_requests, 0) << c.name;  // no icon for a skipped copy
      // A skipped text never reaches the classifier, so the gate has to stay ahead of it.
      EXPECT_EQ(f.backend.classifier.calls->load(), 0) << c.name;
      // No id was spent: the next copy still gets the first one.
      f.privacy->replace({});
      // This copy has no marks and the blocklist is empty, so nothing stops it.
      EXPECT_EQ(f.handle(text("next")), CaptureOutcome(Captured{"ID0001"})) << c.name;
    } else {
      EXPECT_EQ(outcome, CaptureOutcome(Captured{"ID0001"})) << c.name;
      EXPECT_TRUE(icons::has_cached_icon(f.icon_dir(), "slack")) << c.name;
    }
  }
}

TEST(CaptureService, TextOverTheClassificationLimitIsStoredUnclassified) {
  ServiceFixture f;
  LogRecorder log;
  // One byte for each character, so here the length in bytes equals the length in characters.
  const std::string at_limit(capture::kClassifyMaxChars, 'a');
  EXPECT_EQ(f.handle(text(at_limit)), CaptureOutcome(Captured{"ID0001"}));
  EXPECT_EQ(f.backend.classifier.calls->load(), 1);
  // One character over the limit: the row is stored all the same, but the number of classifier
  // calls stays at 1.
  EXPECT_EQ(f.handle(text(at_limit + "é")), CaptureOutcome(Captured{"ID0002"}));
  EXPECT_EQ(f.backend.classifier.calls->load(), 1);
  // The limit of 786432 characters and the two bytes of "é" give 786434.
  EXPECT_TRUE(log.has("INFO tervo_lib::capture capture.classification-skipped id=ID0002 bytes=786434"));
  // Both rows have empty lists, so only the NULL engine version tells an unclassified text from
  // one in which nothing was found.
  EXPECT_EQ(f.rows("SELECT id, engine_version, formats_json, entities_json FROM items ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"ID0001", "2.6.0", "[]", "[]"}, {"ID0002", "NULL", "[]", "[]"}}));
}

TEST(CaptureService, ImagesAreWrittenAsPrivateBlobs) {
  ServiceFixture f;
  LogRecorder log;
  const Bytes png = png_image(4, 3);
  // The path of the copied picture ends up in files_paths_json and gives file=true in the log.
  EXPECT_EQ(f.handle(clipboard::ImageCapture{png, "image/png", 4, 3, "/tmp/pic.png"}),
            CaptureOutcome(Captured{"ID0001"}));
  EXPECT_EQ(test::read_bytes(f.blobs() / "ID0001.png"), std::string(png.begin(), png.end()));
  EXPECT_EQ(test::mode_of(f.blobs() / "ID0001.png"), 0600u);
  EXPECT_EQ(test::mode_of(f.blobs()), 0700u);
  EXPECT_TRUE(log.has(fmt::format(
      "INFO tervo_lib::capture capture.success id=ID0001 kind=image bytes={} file=true app=null", png.size())));
  EXPECT_EQ(f.rows("SELECT image_path, image_mime, image_width, image_height, files_paths_json FROM items"),
            (std::vector<std::vector<std::string>>{{"ID0001.png", "image/png", "4", "3", R"(["/tmp/pic.png"])"}}));

  // The blob cannot be written: Failed, one error line, no row.
  std::filesystem::remove_all(f.blobs());
  // A plain file in the folder's place makes every write below it fail, even for root, whom a
  // read-only folder would not stop.
  test::write_bytes(f.blobs(), "a file, not a folder");
  // Unlike a skipped copy, a failed one has spent its id: the next capture below is ID0003.
  EXPECT_EQ(f.handle(clipboard::ImageCapture{png, "image/png", 4, 3, std::nullopt}), CaptureOutcome(Failed{}));
  EXPECT_EQ(log.messages_starting("capture blob write failed id=ID0002: ").size(), 1u);
  EXPECT_EQ(f.handle(clipboard::ObjectCapture{{flavour("com.x.a", "a")}, std::nullopt, std::nullopt, std::nullopt}),
            CaptureOutcome(Failed{}));
  EXPECT_EQ(log.messages_starting("capture pboard write failed id=ID0003: ").size(), 1u);
  // The one row is that of the first image; neither failed capture left another.
  EXPECT_EQ(f.rows("SELECT count(*) FROM items"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(CaptureService, ObjectsKeepTheirBundleSidecarAndPreview) {
  ServiceFixture f;
  LogRecorder log;
  const std::vector<Flavour> flavours = {flavour("com.adobe.pdf", "%PDF-1.4"),
                                         flavour("public.utf8-plain-text", "see me@x.org")};
  // The flavours, the preview image, the text with the type it came from, and the label.
  clipboard::ObjectCapture object{flavours, clipboard::ClipboardImage{png_image(2, 2), "image/png", 2, 2},
                                  clipboard::ObjectText{"see me@x.org", "public.utf8-plain-text"}, "com.adobe.pdf"};
  EXPECT_EQ(f.handle(object), CaptureOutcome(Captured{"ID0001"}));
  // Reading the sidecar back gives the same flavours in the same order.
  EXPECT_EQ(pboard::read_pboard_blob(f.blobs() / "ID0001.pboard"), flavours);
  EXPECT_EQ(test::mode_of(f.blobs() / "ID0001.pboard"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(f.blobs() / "ID0001.png"));
  // The 20 bytes are the flavours alone, 8 for "%PDF-1.4" and 12 for the text. The preview is not
  // counted, and image_byte_size below holds the same sum.
  EXPECT_TRUE(
      log.has("INFO tervo_lib::capture capture.success id=ID0001 kind=object flavors=2 bytes=20 preview=true "
              "text_uti=public.utf8-plain-text text_chars=12 label=com.adobe.pdf app=null"));
  EXPECT_EQ(f.rows("SELECT kind, pboard_path, image_byte_size, object_text_uti, object_label_uti, engine_version "
                   "FROM items"),
            (std::vector<std::vector<std::string>>{
                {"object", "ID0001.pboard", "20", "public.utf8-plain-text", "com.adobe.pdf", "2.6.0"}}));

  // A preview that cannot be written is dropped with one warning; no text:
  // no classification, text_chars=0 and text_uti=null.
  std::filesystem::create_directories(f.blobs() / "ID0002.png");
  // A folder now stands where the preview ID0002.png belongs, so that write fails while
  // ID0002.pboard can still be written. The count is kept to show that no classification follows.
  const auto calls = f.backend.classifier.calls->load();
  EXPECT_EQ(f.handle(clipboard::ObjectCapture{{flavour("com.x.private", "p")},
                                              clipboard::ClipboardImage{png_image(1, 1), "image/png", 1, 1},
                                              std::nullopt,
                                              std::nullopt}),
            CaptureOutcome(Captured{"ID0002"}));
  EXPECT_EQ(log.messages_starting("capture preview write failed id=ID0002: ").size(), 1u);
  EXPECT_TRUE(
      log.has("INFO tervo_lib::capture capture.success id=ID0002 kind=object flavors=1 bytes=1 preview=false "
              "text_uti=null text_chars=0 label=null app=null"));
  EXPECT_EQ(f.backend.classifier.calls->load(), calls);
  // The path stays NULL, so the row does not point to a preview that was not written.
  EXPECT_EQ(f.rows("SELECT image_path, engine_version FROM items WHERE id = 'ID0002'"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL"}}));
}

TEST(CaptureService, FailedInsertIsLoggedAndAnnouncesNothing) {
  ServiceFixture f;
  LogRecorder log;
  {
    // The lock ends with this block: the capture needs the same connection to insert its row.
    auto conn = f.items.db.write->lock();
    // Takes the id the capture is about to use, so its insert breaks the key's uniqueness.
    insert_text_row(*conn, "ID0001", "taken");
  }
  EXPECT_EQ(f.handle(text("hello")), CaptureOutcome(Failed{}));
  EXPECT_EQ(log.messages_starting("capture insert failed id=ID0001: ").size(), 1u);
  EXPECT_TRUE(f.backend.events->calls().empty());
  // No transaction may stay open after the failure, or the next write on this connection would run
  // inside it.
  EXPECT_TRUE(f.items.db.write->lock()->is_autocommit());
}

TEST(CaptureService, FailedReadBackAfterCommitKeepsTheRowButAnnouncesNothing) {
  ServiceFixture f;
  LogRecorder log;
  {
    // The row is committed whole; only its read-back cannot map it.
    auto conn = f.items.db.write->lock();
    // SQLite keeps the text 'wide' in the width column, so the insert succeeds and only reading it
    // back as a number fails.
    exec(*conn,
         "CREATE TRIGGER spoil AFTER INSERT ON items BEGIN "
         "UPDATE items SET image_width = 'wide' WHERE id = NEW.id; END");
  }
  EXPECT_EQ(f.handle(text("hello")), CaptureOutcome(Failed{}));
  // The message is the same as for a failed insert, so neither it nor Failed proves that the row
  // is missing.
  EXPECT_EQ(log.messages_starting("capture insert failed id=ID0001: ").size(), 1u);
  EXPECT_EQ(f.rows("SELECT id, text_content FROM items"), (std::vector<std::vector<std::string>>{{"ID0001", "hello"}}));
  EXPECT_TRUE(f.backend.events->calls().empty());
  EXPECT_TRUE(f.items.db.write->lock()->is_autocommit());
}

// Stands in for the workers that read file identities: a test sends answers through the sender and
// ends the job by resetting it. The channel has to be declared first, because the sender is built
// from it.
struct IdentityJob {
  std::shared_ptr<file_preview::IdentityChannel> channel = std::make_shared<file_preview::IdentityChannel>();
  std::optional<file_preview::IdentityChannel::Sender> sender{channel};
  // The job's start time is taken at this call, and the count is what the log shows as "of".
  file_preview::Pending pending(std::size_t count) {
    return file_preview::Running{channel, std::chrono::steady_clock::now(), count};
  }
};

TEST(CaptureService, FileIdentitiesWithinTheBudgetAndTheDriveGrant) {
  ServiceFixture f;
  LogRecorder log;
  const std::vector<std::string> paths = {"/a", "/b", "/c"};

  // No job is passed along, so there is nothing to wait for and the paths are stored without
  // identities.
  EXPECT_EQ(f.handle(clipboard::FilesCapture{paths}), CaptureOutcome(Captured{"ID0001"}));
  EXPECT_TRUE(
      log.has("INFO tervo_lib::capture capture.files_identity id=ID0001 outcome=not-started recorded=0 of=0 "
              "elapsed_ms=0 copy_mark=not-started"));
  EXPECT_TRUE(log.has("INFO tervo_lib::capture capture.success id=ID0001 kind=files count=3 app=null"));

  // Every worker answered: done, and the grant is held on the same epoch.
  IdentityJob done;
  // The first argument is the position in the list of paths; position 1 gets no answer.
  done.sender->send(0, storage::FileIdentity{11});
  done.sender->send(2, storage::FileIdentity{33});
  done.sender->send(7, storage::FileIdentity{77});  // outside the list: ignored
  // With its only sender gone the channel is closed, so the wait ends as "done" although just two
  // of three answered.
  done.sender.reset();
  // The number behind the job is the grant epoch at which the copy was read; it still holds here.
  EXPECT_EQ(f.handle(clipboard::FilesCapture{paths}, {}, {done.pending(3), 0}), CaptureOutcome(Captured{"ID0002"}));
  // Compared as a prefix, since the elapsed time that follows varies; the next check takes the
  // last field by itself.
  EXPECT_EQ(log.messages_starting("capture.files_identity id=ID0002 outcome=done recorded=2 of=3 ").size(), 1u);
  EXPECT_EQ(log.messages_starting("capture.files_identity id=ID0002 ")[0].substr(
                log.messages_starting("capture.files_identity id=ID0002 ")[0].rfind(' ')),
            " copy_mark=held");
  // The silent position becomes null, so each identity stays at the index of its path.
  EXPECT_EQ(f.rows("SELECT files_paths_json, files_identity_json FROM items WHERE id = 'ID0002'"),
            (std::vector<std::vector<std::string>>{{R"(["/a","/b","/c"])", R"([{"ino":11},null,{"ino":33}])"}}));
  EXPECT_EQ(f.grants->held, std::deque<std::string>{"ID0002"});

  // A worker that outlives 200 ms: timed out, the missing identity absent;
  // a volume change since the read: the grant is refused.
  IdentityJob slow;
  // This sender stays alive, so the channel remains open and the capture waits until the time is
  // used up.
  slow.sender->send(1, storage::FileIdentity{22});
  // Moves the grants on to a new epoch, so the 0 passed below is out of date; the later captures
  // pass 1.
  f.grants->forget();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(f.handle(clipboard::FilesCapture{paths}, {}, {slow.pending(2), 0}), CaptureOutcome(Captured{"ID0003"}));
  // Only the lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  const auto line = log.messages_starting("capture.files_identity id=ID0003 outcome=timed-out recorded=1 of=2 ");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_TRUE(line[0].ends_with(" copy_mark=refused"));

  // Neither a saturated pool nor a failed start leaves a job to wait for. The files are captured
  // all the same, with nothing recorded.
  EXPECT_EQ(f.handle(clipboard::FilesCapture{paths}, {}, {file_preview::Saturated{}, 1}),
            CaptureOutcome(Captured{"ID0004"}));
  EXPECT_EQ(log.messages_starting("capture.files_identity id=ID0004 outcome=saturated recorded=0 of=0 ").size(), 1u);
  EXPECT_EQ(f.handle(clipboard::FilesCapture{paths}, {}, {file_preview::SpawnFailed{}, 1}),
            CaptureOutcome(Captured{"ID0005"}));
  EXPECT_EQ(log.messages_starting("capture.files_identity id=ID0005 outcome=spawn-failed").size(), 1u);
}

TEST(CaptureService, HeldGrantsKeepTheNewest100) {
  ServiceFixture f;
  // Adds OLD1 to OLD101; the resize then cuts the newest, leaving OLD1 to OLD100, exactly the full
  // number.
  for (int i = 1; i <= 101; ++i) f.grants->held.push_back(fmt::format("OLD{}", i));
  f.grants->held.resize(100);
  IdentityJob job;
  // Closed before use, so the capture does not wait for an answer.
  job.sender.reset();
  EXPECT_EQ(f.handle(clipboard::FilesCapture{{"/a"}}, {}, {job.pending(1), 0}), CaptureOutcome(Captured{"ID0001"}));
  EXPECT_EQ(f.grants->held.size(), 100u);
  // The new id would make 101, so OLD1 is dropped from the front and ID0001 stands at the back.
  EXPECT_EQ(f.grants->held.front(), "OLD2");
  EXPECT_EQ(f.grants->held.back(), "ID0001");
}

}  // namespace
}  // namespace tervo::test
