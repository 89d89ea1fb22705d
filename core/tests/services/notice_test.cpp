/*
 * Follows a notice from the feed's JSON to what the application shows. parse_feed reads the
 * document, select filters it by version, dismissals and link, and NoticeService fetches over
 * HTTPS, keeps the active notice and emits notice:changed when it changes. Dismissed ids live in
 * the settings store, so they also filter later fetches. The service tests share a harness that
 * joins a loopback server, a settings database and a headless application.
 */
#include "core/src/services/notice.h"

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/settings_db.h"
#include "shell/headless/headless.h"

namespace tervo::notice {
namespace {

using namespace std::chrono_literals;
constexpr const char* kSite = "https://tervo.app";

// The extra text lands inside the notice object, right after the body, so it must begin with a
// comma.
std::string entry(const std::string& extra = "") {
  return R"({"notice":{"id":"n1","severity":"important","title":"T","body":"B")" + extra + "}}";
}

TEST(NoticeFeed, ReadsTheOneEntry) {
  const auto read = parse_feed(entry(R"(,"url":"https://tervo.app/x","minVersion":"1.0.0","maxVersion":null,"x":[1])"));
  // There are two layers: the outer one fails when the document is invalid, the inner one is empty
  // when a valid document carries no notice.
  ASSERT_TRUE(read && read->has_value()) << (read ? "" : read.error());
  const FeedNotice& n = **read;
  EXPECT_EQ(n.id, "n1");
  EXPECT_EQ(n.severity, NoticeSeverity::Important);
  EXPECT_EQ(n.url, "https://tervo.app/x");
  EXPECT_EQ(n.min_version, "1.0.0");
  // An explicit null counts as no bound.
  EXPECT_FALSE(n.max_version);
  for (const char* none : {"{}", R"({"notice":null})", " {\"notice\" : null}\n", R"({"other":1})"}) {
    auto empty = parse_feed(none);
    ASSERT_TRUE(empty) << none;
    EXPECT_FALSE(empty->has_value()) << none;
  }
}

TEST(NoticeFeed, InvalidDocuments) {
  // One bad part refuses the whole document. Severities are matched by exact case, so "Info"
  // fails, and a repeated key is refused even when both values are null.
  const char* cases[] = {
      "",
      "[]",
      "{} x",
      R"({"notice":5})",
      R"({"notice":{"id":"n1","severity":"warning","title":"T","body":"B"}})",
      R"({"notice":{"id":"n1","severity":"Info","title":"T","body":"B"}})",
      R"({"notice":{"id":null,"severity":"info","title":"T","body":"B"}})",
      R"({"notice":{"id":"n1","severity":"info","title":5,"body":"B"}})",
      R"({"notice":{"id":"n1","severity":"info","body":"B"}})",
      R"({"notice":{"id":"n1","id":"n2","severity":"info","title":"T","body":"B"}})",
      R"({"notice":{"id":"n1","severity":"info","title":"T","body":"B","url":7}})",
      R"({"notice":null,"notice":null})",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_feed(c)) << c;
  EXPECT_EQ(parse_feed("{").error(), parse_feed("{").error());  // a stable reader text
}

TEST(NoticeFeed, VersionBoundsDismissalsAndLinks) {
  const auto app = *shell::SemVer::parse("1.10.0");
  auto with = [](std::optional<std::string> min, std::optional<std::string> max) {
    FeedNotice n{"n1", NoticeSeverity::Info, "T", "B", std::nullopt, std::move(min), std::move(max)};
    return std::optional<FeedNotice>(n);
  };
  struct Case {
    std::optional<std::string> min, max;
    bool shown;
  };
  // Both bounds include the version itself. Parts compare as numbers: a maximum of 1.9.9 lies
  // below 1.10.0 although it sorts after it as text, and 1.10.0-beta.1 lies below 1.10.0 too. A
  // bound that is no full version, such as "1.10" or "v1.0.0", hides the notice.
  const Case cases[] = {
      {"1.10.0", std::nullopt, true}, {"1.10.1", std::nullopt, false}, {std::nullopt, "1.10.0", true},
      {std::nullopt, "1.9.9", false}, {"1.10", std::nullopt, false},   {std::nullopt, "1.10.0-beta.1", false},
      {"1.10.0", "1.10.0", true},     {"v1.0.0", std::nullopt, false}, {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select(with(c.min, c.max), app, {}, kSite).has_value(), c.shown)
        << c.min.value_or("-") << " " << c.max.value_or("-");
  }
  EXPECT_FALSE(select(with({}, {}), app, {"x", "n1"}, kSite));
  EXPECT_TRUE(select(with({}, {}), app, {"N1"}, kSite));  // ids compare exactly
  EXPECT_FALSE(select(std::nullopt, app, {}, kSite));

  // A refused link costs the notice its url only; the notice itself is still selected, which the
  // dereference here relies on.
  auto url_of = [&](std::optional<std::string> url) {
    auto n = with({}, {});
    n->url = std::move(url);
    return select(n, app, {}, kSite)->url;
  };
  EXPECT_EQ(url_of("https://tervo.app/news/1"), "https://tervo.app/news/1");
  EXPECT_FALSE(url_of("http://tervo.app/news/1"));
  // The site must be followed by a slash. A bare prefix test would let this host through, as it
  // begins with the site's own name. For the same reason the site without a path is refused in the
  // next case.
  EXPECT_FALSE(url_of("https://tervo.app.evil.example/x"));
  EXPECT_FALSE(url_of("https://tervo.app"));
  EXPECT_FALSE(url_of("https://evil.example/"));
  EXPECT_FALSE(url_of(std::nullopt));
}

TEST(NoticeFeed, JsonLeavesOutAMissingUrl) {
  NoticeDto n{"n1", NoticeSeverity::Critical, "T", "B", std::nullopt};
  EXPECT_EQ(json::dump(n.to_json()), R"({"id":"n1","severity":"critical","title":"T","body":"B"})");
  n.url = "https://tervo.app/a";
  EXPECT_EQ(json::dump(n.to_json()),
            R"({"id":"n1","severity":"critical","title":"T","body":"B","url":"https://tervo.app/a"})");
}

// The service over a headless application and the loopback release host.
struct NoticeHarness {
  // The order of members matters: settings opens on db.write, and members are destroyed in
  // reverse, so the service goes before the settings, the database and the server.
  test::HttpsServer server;
  test::SettingsDb db;
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(db.write);
  shell::headless::HeadlessBuilder builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<NoticeService> service;
  // The feed's time limit: generous, unless a test needs it to run out.
  explicit NoticeHarness(std::chrono::milliseconds timeout = test::kPatience) {
    builder.build({});
    app = builder.app();
    FeedConfig feed;
    feed.url = server.url("/notice.json");
    feed.site = kSite;
    // The server is a local HTTPS host, so the client is given the test CA file to check its
    // certificate against.
    feed.ca_file = test::TestPki::get().ca_file;
    feed.timeout = timeout;
    service = NoticeService::create(app, settings, feed, *shell::SemVer::parse("1.10.0"));
  }
  ~NoticeHarness() {
    // Waits for background work first, so that a fetch still under way doesn't meet an application
    // that has shut down.
    async_runtime().wait_idle(test::kPatience);
    app->shutdown();
  }
  void serve(test::Route route) { server.route("/notice.json", std::move(route)); }
  // The payloads of notice:changed in the order they were sent; a cleared notice appears as
  // "null".
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const auto& e : app->events()) {
      if (e.event == "notice:changed") out.push_back(json::dump(e.payload));
    }
    return out;
  }
  std::optional<std::string> active() {
    auto a = service->active();
    return a ? std::optional(json::dump(a->to_json())) : std::nullopt;
  }
};

// What entry() looks like once it has passed the feed parser and been written out as a NoticeDto.
const std::string kShown = R"({"id":"n1","severity":"important","title":"T","body":"B"})";

TEST(NoticeService, FetchShowsClearsAndKeeps) {
  test::LogRecorder logs;
  NoticeHarness h;
  h.serve({200, entry()});
  h.service->fetch_now();
  h.service->fetch_now();  // unchanged: no second event
  EXPECT_EQ(h.active(), kShown);
  // Failures leave the notice as it was.
  const std::vector<test::Route> failures = {
      {500, entry(R"(,"x":1)")},
      {200, R"({"notice":{"id":"n2","severity":"warning","title":"T","body":"B"}})"},
      {200, "not json"},
      {200, std::string(65537, ' ')},
      {200, std::string(65537, ' '), {}, false},
  };
  // The first of these has a readable body but status 500, so the status alone must refuse it. The
  // last two are one byte over the limit of 65536.
  for (const auto& f : failures) {
    h.serve(f);
    h.service->fetch_now();
    EXPECT_EQ(h.active(), kShown) << f.status << " " << f.body.substr(0, 40);
  }
  EXPECT_EQ(logs.messages_starting("notice.fetch.failed").size(), failures.size());
  EXPECT_TRUE(logs.has("DEBUG tervo_lib::notice notice.fetch.failed error=feed body exceeds 65536 bytes"));
  // A body of exactly 65536 bytes is read.
  std::string exact = entry();
  // Trailing spaces are valid JSON whitespace, so the padding changes the size and not the notice.
  exact += std::string(65536 - exact.size(), ' ');
  h.serve({200, exact});
  h.service->fetch_now();
  EXPECT_EQ(h.active(), kShown);
  // 404 clears it; so does a feed without a notice.
  h.serve({404, "gone"});
  h.service->fetch_now();
  EXPECT_FALSE(h.active());
  h.serve({200, entry()});
  h.service->fetch_now();
  h.serve({200, "{}"});
  h.service->fetch_now();
  // Two notices shown and two cleared. The repeated fetch, the failures and the padded body left
  // the active notice as it was and so sent nothing.
  EXPECT_EQ(h.changes(), (std::vector<std::string>{kShown, "null", kShown, "null"}));
}

TEST(NoticeService, SpawnedFetchAndAnUnreachableHost) {
  NoticeHarness h;
  h.serve({200, entry()});
  h.service->spawn_fetch();
  // spawn_fetch returns before the answer is in, so the application's loop is pumped until the
  // notice appears.
  ASSERT_TRUE(h.app->pump_until([&] { return h.active().has_value(); }, test::kPatience));
  FeedConfig gone;
  gone.url = test::closed_port_url("/notice.json");
  gone.site = kSite;
  gone.ca_file = test::TestPki::get().ca_file;
  // Calls the fetch without the service, so the failure comes back as a value instead of a log
  // line.
  auto failed = fetch_feed(gone);
  EXPECT_FALSE(failed);
}

// A host that does not answer within the feed's time limit is a failure.
// Nothing here has to beat the short limit but the timing out itself.
TEST(NoticeService, AFeedThatDoesNotAnswerInTimeFails) {
  test::LogRecorder logs;
  NoticeHarness h(1500ms);
  // The answer is held back for ten minutes, far beyond the 1500 ms limit, so only the timeout can
  // end the fetch.
  h.serve({200, entry(), {}, true, std::chrono::minutes(10)});
  h.service->fetch_now();
  EXPECT_FALSE(h.active());
  EXPECT_EQ(logs.messages_starting("notice.fetch.failed").size(), 1u);
  // There was no notice before the failure, so there is no change to announce.
  EXPECT_TRUE(h.changes().empty());
}

TEST(NoticeService, DismissingRecordsOnceAndClearsTheActiveNotice) {
  NoticeHarness h;
  h.serve({200, entry()});
  h.service->fetch_now();
  // An id that isn't the active one is recorded all the same, but the active notice stays.
  ASSERT_TRUE(h.service->dismiss("other"));
  EXPECT_EQ(h.active(), kShown);
  ASSERT_TRUE(h.service->dismiss("n1"));
  EXPECT_FALSE(h.active());
  EXPECT_EQ(json::dump(h.settings->get("notice.dismissedIds")), R"(["other","n1"])");
  // A dismissed notice stays hidden while the feed still carries it.
  h.service->fetch_now();
  EXPECT_FALSE(h.active());
  // Dismissing again writes nothing but still clears a notice of that id.
  int writes = 0;
  // Counts changes of this one key: the comparison adds 1 for it and 0 for other settings.
  h.settings->subscribe([&](std::string_view key, const json::Value&) { writes += key == "notice.dismissedIds"; });
  // set_active doesn't consult the dismissed ids, which is how a notice with a dismissed id can be
  // active here.
  h.service->set_active(NoticeDto{"n1", NoticeSeverity::Info, "T", "B", std::nullopt});
  ASSERT_TRUE(h.service->dismiss("n1"));
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(h.active());
  EXPECT_EQ(h.changes(), (std::vector<std::string>{kShown, "null",
                                                   R"({"id":"n1","severity":"info","title":"T","body":"B"})", "null"}));
}

TEST(NoticeService, ADismissalTheStoreRefusesFailsAndTheNoticeStays) {
  NoticeHarness h;
  json::Array full;
  // 1024 ids is the longest list the store takes, so this one is accepted and one more is not.
  for (int i = 0; i < 1024; ++i) full.emplace_back("id-" + std::to_string(i));
  ASSERT_TRUE(h.settings->set("notice.dismissedIds", json::Value(full)));
  // A 1025th id: the store's refusal is the answer, nothing is written.
  h.service->set_active(NoticeDto{"new", NoticeSeverity::Info, "T", "B", std::nullopt});
  auto past = h.service->dismiss("new");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), HostError::Kind::InvalidArgument);
  // The notice is cleared only once its id is stored; otherwise it would vanish now and return
  // with a later fetch.
  EXPECT_TRUE(h.active().has_value());
  EXPECT_EQ(h.settings->get("notice.dismissedIds"), json::Value(full));
  // An id already in the full list is dismissed as before.
  h.service->set_active(NoticeDto{"id-7", NoticeSeverity::Info, "T", "B", std::nullopt});
  // Works although the list is full, because an id already in it needs no write.
  ASSERT_TRUE(h.service->dismiss("id-7"));
  EXPECT_FALSE(h.active());
  // An id over 128 characters is refused by the store; the notice stays.
  const std::string long_id(129, 'x');
  h.service->set_active(NoticeDto{long_id, NoticeSeverity::Info, "T", "B", std::nullopt});
  auto refused = h.service->dismiss(long_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HostError::Kind::InvalidArgument);
  EXPECT_TRUE(h.active().has_value());
  // A malformed stored list counts as empty.
  ASSERT_TRUE(h.settings->set("notice.dismissedIds", json::Value(json::Array{})));
  // Both shapes are covered: an array whose item is no string, and a value that is no array.
  EXPECT_TRUE(dismissed_ids(json::Value(json::Array{json::Value(1)})).empty());
  EXPECT_TRUE(dismissed_ids(json::Value("x")).empty());
}

TEST(NoticeService, ConcurrentDismissalsLoseNoId) {
  NoticeHarness h;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.service->dismiss("t" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 10 distinct ids each make 80. Dismissing reads the list, adds an id and writes
  // the list back; if two threads overlapped in that, one id would be lost.
  EXPECT_EQ(dismissed_ids(h.settings->get("notice.dismissedIds")).size(), 80u);
}

}  // namespace
}  // namespace tervo::notice
