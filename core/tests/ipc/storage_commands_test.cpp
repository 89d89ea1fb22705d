// The storage, collection and settings commands as the page calls them:
// through the dispatcher of the application's command table, on the
// headless shell, with the database, backend and settings store managed.
#include <fstream>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/database/snapshot.h"
#include "core/src/ipc/invoke.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/items_db.h"
#include "shell/headless/headless.h"

namespace tervo {
namespace {

using shell::Answer;
using shell::headless::HeadlessApp;
using shell::headless::HeadlessBuilder;

// Dereferenced without a check, so only valid JSON may be passed.
json::Value parse(std::string_view text) { return *json::parse(text); }
Answer ok(std::string_view json_text) { return Answer{true, parse(json_text)}; }
// Builds the error a command's body answers with. Refused arguments are plain strings and have to
// be compared in another way.
Answer failed(std::string_view code, std::string_view message) {
  json::Object e;
  e.set("code", json::Value(code));
  e.set("message", json::Value(message));
  return Answer{false, json::Value(std::move(e))};
}

// Runs the real command table over a temporary database. Rows are put in directly through the
// connection, and the commands are then called as a page would call them.
class StorageCommands : public ::testing::Test {
 protected:
  StorageCommands() {
    shell::headless::Options options;
    // The app's data folder is the folder of the database, so backup files that a test places
    // there are the ones that clearing looks for.
    options.data_dir = items.dir.path();
    // A folder of its own, so that the export test can tell the home folder from the one a file
    // was saved in.
    options.home_dir = home.path();
    builder_ = std::make_unique<HeadlessBuilder>(options);
    builder_->invoke_handler(invoke::invoke_handler());
    builder_->build(shell::AppConfig{.version = "1.10.0"});
    app = builder_->app();
    (void)app->run({});
    // Made after the app, because its events are sent through the app.
    backend = std::make_shared<backend::Backend>(backend::BackendParts{
        .engine_version = "2.6.0",
        .db = items.db,
        .classifier = classifier.classifier(),
        .id_generator = test::counting_ids(),
        .clock = clock.clock(),
        .events = backend::AppEvents::for_app(app, {}),
        .blob_remover = std::nullopt,
        .copies_remover = {},
    });
    // The three managed objects work on the same database, so what one command writes is seen by
    // the next. They are registered before any test can make a call.
    app->manage(std::make_shared<db::Db>(items.db));
    app->manage(backend);
    app->manage(settings::SettingsStore::create(items.db.write));
  }
  ~StorageCommands() override {
    // Detached broadcasts may still be running when a test ends, so they get time to finish before
    // the app shuts down.
    async_runtime().wait_idle(test::kPatience);
    app->shutdown();
  }

  // A call without an answer fails the test but returns a default Answer, so the remaining checks
  // can still run.
  Answer call(std::string_view command, std::string_view args) {
    auto answer = app->call("history", std::string(command), parse(args));
    EXPECT_TRUE(answer.has_value()) << command << " was not answered";
    return answer.value_or(Answer{});
  }
  // The names of the events emitted so far (then forgotten), waiting for the
  // detached broadcasts first.
  std::vector<std::string> events() {
    // Without the wait, a broadcast sent after the answer could be missed here and turn up in the
    // next check instead.
    async_runtime().wait_idle(test::kPatience);
    std::vector<std::string> names;
    // Taking the events empties the list, so each check sees only what happened since the one
    // before.
    for (const auto& e : app->take_events()) names.push_back(e.event);
    return names;
  }
  // Rows written through this connection bypass the commands and send no events, which keeps the
  // setup out of the expected lists.
  sqlite::Connection& conn() { return items.writer(); }

  // Declared before the app and the backend and therefore destroyed after them, so the database
  // outlives the objects that use it.
  test::ItemsDb items;
  test::TempDir home;
  test::ManualClock clock;
  test::FakeClassifier classifier;
  std::unique_ptr<HeadlessBuilder> builder_;
  std::shared_ptr<HeadlessApp> app;
  std::shared_ptr<backend::Backend> backend;
};

TEST_F(StorageCommands, ListCountAndGet) {
  test::insert_text_row(conn(), "a", "first", 100);
  // Longer than the 20000 characters a list entry carries, so the cut shows: the list has 20000 of
  // them and gives 30000 as the full length.
  test::insert_text_row(conn(), "b", std::string(30000, 'x'), 200);
  // The extra HTML gives the row an alternate format, which tells the whole item from the list
  // form further down.
  test::exec(conn(), "UPDATE items SET pinned = 1, text_alt_html = '<b>x</b>' WHERE id = 'b'");

  const Answer listed = call("storage_list", R"({"query":{}})");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.as_array().size(), 2U);
  EXPECT_EQ(*listed.value.as_array()[0].find("id"), json::Value("b"));  // pinned first
  EXPECT_EQ(listed.value.as_array()[0].find("text")->as_string().size(), 20000U);
  EXPECT_EQ(*listed.value.as_array()[0].find("fullTextLength"), json::Value(30000));
  // A negative limit selects nothing; it is neither an error nor read as no limit.
  EXPECT_EQ(call("storage_list", R"({"query":{"limit":-5}})"), ok("[]"));

  // The count ignores paging: with a limit of 1 it is still 2.
  EXPECT_EQ(call("storage_count", R"({"query":{"limit":1}})"), ok("2"));
  // The search ignores case, so FIR finds "first".
  EXPECT_EQ(call("storage_count", R"({"query":{"search":"FIR"}})"), ok("1"));

  const Answer whole = call("storage_get", R"({"id":"b"})");
  EXPECT_EQ(whole.value.find("text")->as_string().size(), 30000U);
  EXPECT_NE(whole.value.find("alternateFormats"), nullptr);
  // With a listQuery the item comes in the form a list entry has, with the text cut and no
  // alternate formats.
  const Answer shaped = call("storage_get", R"({"id":"b","listQuery":{}})");
  EXPECT_EQ(shaped.value.find("text")->as_string().size(), 20000U);
  EXPECT_EQ(shaped.value.find("alternateFormats"), nullptr);
  // The listQuery also filters: b exists but is pinned, so it does not match and the answer is
  // null, as for an unknown id.
  EXPECT_EQ(call("storage_get", R"({"id":"b","listQuery":{"pinned":false}})"), ok("null"));
  EXPECT_EQ(call("storage_get", R"({"id":"zz"})"), ok("null"));
  // A null listQuery counts as absent and gives the whole text.
  EXPECT_EQ(call("storage_get", R"({"id":"b","listQuery":null})").value.find("text")->as_string().size(), 30000U);

  // Arguments that do not fit are the shell's plain text.
  const Answer bad = call("storage_list", R"({"query":{"kind":"text"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string());
  EXPECT_EQ(call("storage_count", "{}"),
            (Answer{false, json::Value("invalid args `query` for command `storage_count`: command storage_count "
                                       "missing required key query")}));
}

TEST_F(StorageCommands, FacetValuesAndSourceApps) {
  // Only x has an app key, and y was captured later, so the expected answers show both a null key
  // and an order other than the alphabetical one.
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, source_app_name, source_app_key) VALUES "
             "('x', 'text', 1, 1, 'Editor', 'com.ed'), ('y', 'text', 2, 2, 'Term', NULL)");
  test::exec(conn(),
             "INSERT INTO item_facets (item_id, facet_kind, facet_value) VALUES ('x', 'format', 'json'), "
             "('x', 'language', 'rust'), ('y', 'entity', 'email')");
  EXPECT_EQ(call("storage_get_known_facet_values", R"({"kind":"format"})"), ok(R"(["json"])"));
  EXPECT_EQ(call("storage_get_known_facet_values", R"({"kind":"language"})"), ok(R"(["rust"])"));
  // The row for the entity facet is there, yet this kind is answered with an empty list and no
  // error.
  EXPECT_EQ(call("storage_get_known_facet_values", R"({"kind":"entity"})"), ok("[]"));
  EXPECT_EQ(call("storage_get_source_app_suggestions", "{}"),
            ok(R"([{"name":"Term","appKey":null},{"name":"Editor","appKey":"com.ed"}])"));
  EXPECT_EQ(call("storage_get_known_source_apps", "{}"), ok(R"(["Term","Editor"])"));
}

TEST_F(StorageCommands, FlagsTextAndDelete) {
  test::insert_text_row(conn(), "a", "one", 100);
  // An image row, to show that the commands meant for text refuse other kinds and name the item in
  // the message.
  test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('img', 'image', 5, 5)");

  EXPECT_EQ(call("storage_set_pinned", R"({"id":"a","pinned":true})"), ok("null"));
  EXPECT_EQ(call("storage_set_pinned", R"({"id":"no","pinned":true})"), failed("not-found", "item no not found"));
  EXPECT_EQ(call("storage_set_manual_secret_flag", R"({"id":"img","flagged":true})"),
            failed("invalid-argument", "setManualSecretFlag on image item img"));
  EXPECT_EQ(call("storage_set_text", R"({"id":"a","text":"two"})"), ok("null"));
  EXPECT_EQ(call("storage_set_text", R"({"id":"img","text":"x"})"),
            failed("invalid-argument", "setText on image item img"));
  // Two of the five calls succeeded, and only those two send an event; a refused change is silent.
  EXPECT_EQ(events(), (std::vector<std::string>{"storage:item-updated", "storage:item-updated"}));
  EXPECT_EQ(test::rows(conn(), "SELECT text_content, pinned FROM items WHERE id = 'a'"),
            (std::vector<std::vector<std::string>>{{"two", "1"}}));

  std::string many = R"({"ids":[)";
  // Builds 10001 ids, one more than allowed. They are all the same id, so the limit applies to the
  // length of the list as sent and not to the number of different items.
  for (int i = 0; i < 10001; ++i) many += i == 0 ? "\"x\"" : ",\"x\"";
  EXPECT_EQ(call("storage_delete", many + "]}"),
            failed("invalid-argument", "delete ids length 10001 exceeds max 10000"));
  EXPECT_EQ(events(), std::vector<std::string>{});

  // The repeated id counts once and the unknown one is skipped without an error, so four ids lead
  // to two removals.
  EXPECT_EQ(call("storage_delete", R"({"ids":["a","a","img","none"]})"), ok("null"));
  const auto sent = events();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "storage:item-removed"), 2);
  EXPECT_EQ(sent.back(), "collections:changed");
  // Even an empty list succeeds and announces the collections, though no item was removed.
  EXPECT_EQ(call("storage_delete", R"({"ids":[]})"), ok("null"));
  EXPECT_EQ(events(), std::vector<std::string>{"collections:changed"});
}

// The windows hear of the changed collections before the answer arrives:
// the events sent by the time the call is answered include the broadcast.
TEST_F(StorageCommands, DeleteAndClearBroadcastTheCollectionsBeforeTheyAnswer) {
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"storage_delete", R"({"ids":["a"]})"},
      {"storage_clear", R"({"filter":{"pinned":false}})"},
      {"storage_clear", "{}"},
  };
  for (const auto& [command, args] : calls) {
    // Each round needs the row again, since the call of the round before removed it.
    test::insert_text_row(conn(), "a", "one", 100);
    EXPECT_EQ(call(command, args), ok("null")) << command;
    std::vector<std::string> sent;
    // The fixture's events() would first wait for background work and so hide a broadcast that
    // came after the answer.
    for (const auto& e : app->take_events()) sent.push_back(e.event);  // no waiting
    EXPECT_EQ(sent, (std::vector<std::string>{"storage:item-removed", "collections:changed"})) << command << args;
  }
}

TEST_F(StorageCommands, ClearWithoutAFilterAlsoRemovesTheBackups) {
  const auto dir = items.dir.path();
  // Counts how many of the three backup files exist: 3 means that none was touched, 0 that all are
  // gone.
  const auto backups = [&] {
    int n = 0;
    for (const char* name : {"tervo.db.bak", "tervo.db.bak.1", "tervo.db.bak.tmp"})
      n += std::filesystem::exists(dir / name);
    return n;
  };
  const auto make_backups = [&] {
    for (const char* name : {"tervo.db.bak", "tervo.db.bak.1", "tervo.db.bak.tmp"}) std::ofstream(dir / name) << "x";
  };
  make_backups();
  test::insert_text_row(conn(), "a", "one", 100);
  // The pinned row shows which items a clear spares.
  test::insert_text_row(conn(), "p", "pinned", 100, "pinned", {std::int64_t{1}});

  // An empty object is still a filter: the unpinned row goes, but the pinned one and the backups
  // stay.
  EXPECT_EQ(call("storage_clear", R"({"filter":{}})"), ok("null"));
  EXPECT_EQ(backups(), 3);
  EXPECT_EQ(test::rows(conn(), "SELECT id FROM items"), (std::vector<std::vector<std::string>>{{"p"}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"storage:item-removed", "collections:changed"}));

  // Null means no filter, and now the backups go too. Only the pinned row was left by then, and no
  // removal of an item is announced.
  EXPECT_EQ(call("storage_clear", R"({"filter":null})"), ok("null"));
  EXPECT_EQ(backups(), 0);
  EXPECT_EQ(events(), std::vector<std::string>{"collections:changed"});
  // The files are made again to show that a missing filter key acts just like null.
  make_backups();
  EXPECT_EQ(call("storage_clear", "{}"), ok("null"));
  EXPECT_EQ(backups(), 0);
}

TEST_F(StorageCommands, MalformedClearFiltersDeleteNothing) {
  for (const char* name : {"tervo.db.bak", "tervo.db.bak.1"}) std::ofstream(items.dir.path() / name) << "x";
  test::insert_text_row(conn(), "a", "one", 100);
  test::insert_text_row(conn(), "b", "two", 100);
  // None of these may fall back to clearing without a filter, which would also remove the backups.
  // An empty filter object is accepted elsewhere, but one whose keys hold no criterion, such as an
  // empty search, is refused.
  const char* const malformed[] = {
      "5",
      "[]",
      R"("x")",  // payloads that are not objects
      R"({"filter":5})",
      R"({"filter":[]})",
      R"({"filter":["x"]})",
      R"({"filter":"x"})",  // filters of another form
      R"({"filter":{"serach":"x"}})",
      R"({"filter":{"search":"one","Limit":1}})",  // unknown keys
      R"({"filter":{"limit":1}})",
      R"({"filter":{"offset":0,"limit":5}})",  // only paging
      R"({"filter":{"kind":[],"search":""}})",
      R"({"filter":{"search":null}})",  // no criterion at all
  };
  for (const char* payload : malformed) {
    const Answer answer = call("storage_clear", payload);
    EXPECT_FALSE(answer.ok) << payload;
    // Payloads that are not objects are refused before the command's body runs, with a plain
    // string, so only the others are checked for the error object.
    if (std::string_view(payload).starts_with("{")) {
      ASSERT_TRUE(answer.value.is_object()) << payload;
      EXPECT_EQ(answer.value.as_object().find("code")->as_string(), "invalid-argument") << payload;
    }
  }
  // Checked once after the whole list: both rows, the backup and the empty event list must have
  // survived every payload.
  EXPECT_EQ(test::rows(conn(), "SELECT count(*) FROM items"), (std::vector<std::vector<std::string>>{{"2"}}));
  EXPECT_TRUE(std::filesystem::exists(items.dir.path() / "tervo.db.bak"));
  EXPECT_EQ(events(), std::vector<std::string>{});

  // A real criterion still clears what it selects, with paging ignored.
  EXPECT_EQ(call("storage_clear", R"({"filter":{"search":"one","limit":0}})"), ok("null"));
  // Had the limit of 0 been applied, row a would still be here. The backup stays as well, because
  // a filter was given.
  EXPECT_EQ(test::rows(conn(), "SELECT id FROM items"), (std::vector<std::vector<std::string>>{{"b"}}));
  EXPECT_TRUE(std::filesystem::exists(items.dir.path() / "tervo.db.bak"));
}

TEST_F(StorageCommands, CollectionsBroadcastAfterEveryChange) {
  // The spaces around the name are removed before it is stored. The id is the first one from the
  // fixture's counting generator.
  const Answer created = call("collections_create", R"({"name":"  Work  "})");
  ASSERT_TRUE(created.ok);
  EXPECT_EQ(created.value, parse(R"({"id":"ID0001","name":"Work","itemCount":0,"clipCount":0,"sortOrder":0})"));
  EXPECT_EQ(events(), std::vector<std::string>{"collections:changed"});

  // Names are compared without regard to case, so WORK clashes with Work.
  EXPECT_EQ(call("collections_create", R"({"name":"WORK"})"),
            failed("invalid-argument", "a collection named WORK already exists"));
  // Only whitespace, so nothing is left after trimming and the name counts as empty.
  EXPECT_EQ(call("collections_create", R"({"name":" \t "})"), failed("invalid-argument", "collection name is empty"));
  EXPECT_EQ(call("collections_rename", R"({"id":"nope","name":"Other"})"),
            failed("not-found", "collection nope not found"));
  EXPECT_EQ(call("collections_remove", R"({"id":"nope"})"), failed("not-found", "collection nope not found"));
  std::string many = R"({"ids":[)";
  // Builds 1001 ids, one above the limit, so the call is refused for its length before it matters
  // that the ids are unknown.
  for (int i = 0; i < 1001; ++i) many += i == 0 ? "\"x\"" : ",\"x\"";
  EXPECT_EQ(call("collections_reorder", many + "]}"),
            failed("invalid-argument", "collection ids length 1001 exceeds max 1000"));
  // The five refused calls above changed nothing, so the windows hear nothing.
  EXPECT_EQ(events(), std::vector<std::string>{});

  test::insert_text_row(conn(), "item", "text", 100);
  EXPECT_EQ(call("collections_assign", R"({"itemId":"item","collectionId":"ID0001"})"), ok("null"));
  // An assignment changes the item as well as the counts of the collection, so both are announced,
  // the item first.
  EXPECT_EQ(events(), (std::vector<std::string>{"storage:item-updated", "collections:changed"}));
  EXPECT_EQ(call("collections_list", "{}"),
            ok(R"([{"id":"ID0001","name":"Work","itemCount":1,"clipCount":1,"sortOrder":0}])"));
  EXPECT_EQ(call("collections_assign", R"({"itemId":"item","collectionId":"missing"})"),
            failed("not-found", "item item or collection missing not found"));
  // Without a collectionId an unknown item is no error: nothing is updated, but the collections
  // are still announced. The single event below belongs to this call, as the refused one before it
  // sent none.
  EXPECT_EQ(call("collections_assign", R"({"itemId":"ghost"})"), ok("null"));
  EXPECT_EQ(events(), std::vector<std::string>{"collections:changed"});
  // The length is checked for either id, and 129 is one character too many.
  EXPECT_EQ(call("collections_assign", "{\"itemId\":\"" + std::string(129, 'i') + "\"}"),
            failed("invalid-argument", "id length 129 exceeds max 128"));
  EXPECT_EQ(call("collections_assign", "{\"itemId\":\"item\",\"collectionId\":\"" + std::string(129, 'c') + "\"}"),
            failed("invalid-argument", "id length 129 exceeds max 128"));

  // Changing only the case of its own name is allowed; a collection does not clash with itself.
  EXPECT_EQ(call("collections_rename", R"({"id":"ID0001","name":"work"})"), ok("null"));
  EXPECT_EQ(call("collections_reorder", R"({"ids":[]})"), ok("null"));
  EXPECT_EQ(call("collections_remove", R"({"id":"ID0001"})"), ok("null"));
  // One event for each of the three calls, including the reorder with an empty list.
  EXPECT_EQ(events(), (std::vector<std::string>{"collections:changed", "collections:changed", "collections:changed"}));
  EXPECT_EQ(call("collections_list", "{}"), ok("[]"));
}

TEST_F(StorageCommands, Settings) {
  const Answer all = call("settings_get_all", "{}");
  ASSERT_TRUE(all.ok);
  // Adding or removing a public setting changes this number.
  EXPECT_EQ(all.value.as_object().size(), 24U);
  EXPECT_EQ(call("settings_get", R"({"key":"theme.mode"})"), ok(R"("system")"));
  // An internal key reads as null, just as if it were unset, whereas writing it further down is
  // refused as unknown.
  EXPECT_EQ(call("settings_get", R"({"key":"internal.clipboardCursor"})"), ok("null"));
  EXPECT_EQ(call("settings_set", R"({"key":"theme.mode","value":"dark"})"), ok("null"));
  EXPECT_EQ(call("settings_get", R"({"key":"theme.mode"})"), ok(R"("dark")"));
  // Null is a valid value for this key and is accepted like any other.
  EXPECT_EQ(call("settings_set", R"({"key":"privacy.autoPurgeDays","value":null})"), ok("null"));
  // Values are matched exactly, so Dark is refused although dark was accepted above.
  EXPECT_EQ(call("settings_set", R"({"key":"theme.mode","value":"Dark"})"),
            failed("invalid-argument", "theme.mode: expected one of light | dark | system"));
  EXPECT_EQ(call("settings_set", R"({"key":"internal.clipboardCursor","value":"x"})"),
            failed("invalid-argument", "unknown settings key: internal.clipboardCursor"));
}

TEST_F(StorageCommands, ExportAsksForAFileAndAnswersItsPath) {
  test::insert_text_row(conn(), "a", "one", 100);
  const auto chosen = items.dir.path() / "out.json";
  EXPECT_EQ(call("storage_export_history", "{}"), ok("null"));  // cancelled: an empty dialog script
  EXPECT_FALSE(std::filesystem::exists(chosen));

  // Sets the answer of the next save dialog, so it has to come before the call.
  app->script_save_file(chosen);
  // The answer is the path as a string, while a cancelled dialog gives null and is not an error.
  EXPECT_EQ(call("storage_export_history", "{}"), (Answer{true, json::Value(chosen.native())}));
  app->script_save_file(std::nullopt);
  EXPECT_EQ(call("storage_export_history", "{}"), ok("null"));
  const auto requests = app->save_requests();
  // Cancelled dialogs are recorded too, so there is one request for each of the three calls.
  ASSERT_EQ(requests.size(), 3U);
  for (const auto& request : requests) {
    EXPECT_EQ(request.title, "Export history");
    EXPECT_EQ(request.default_name, "tervo-history.json");
    ASSERT_TRUE(request.filter.has_value());
    EXPECT_EQ(request.filter->name, "JSON");
    EXPECT_EQ(request.filter->extensions, std::vector<std::string>{"json"});
  }
  // The panel opens in the home folder until a file was chosen, then in
  // that file's folder; a cancelled panel changes nothing.
  EXPECT_EQ(requests[0].start_dir, home.path());
  // The second dialog opened before any file had been chosen, so it still starts in the home
  // folder; its choice only shows in the third.
  EXPECT_EQ(requests[1].start_dir, home.path());
  EXPECT_EQ(requests[2].start_dir, items.dir.path());
  // Read after the cancelled third export, so this also shows that cancelling left the file in
  // place.
  std::ifstream in(chosen);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = json::parse(text);
  ASSERT_TRUE(doc.has_value());
  // The version given to the fixture's build call ends up in the exported document, next to the
  // count of the one row.
  EXPECT_EQ(*doc->find("appVersion"), json::Value("1.10.0"));
  EXPECT_EQ(*doc->find("itemCount"), json::Value(1));
}

TEST_F(StorageCommands, AttributionsAnswerTheCompiledInManifest) {
  const Answer a = call("app_get_attributions", "{}");
  ASSERT_TRUE(a.ok);
  // Only the form is checked, not the content, so the manifest can be regenerated without touching
  // this test.
  EXPECT_TRUE(a.value.find("generatedAt")->is_string());
  EXPECT_FALSE(a.value.find("licenses")->as_array().empty());
}

}  // namespace
}  // namespace tervo
