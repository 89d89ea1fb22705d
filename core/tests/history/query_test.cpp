/*
 * Checks how a history filter sent as JSON turns into SQL. The JSON is parsed into a query object,
 * which build_query_with turns into a filter, a sort and paging tail, and a parameter list for
 * each; the tests compare these texts and values exactly, so any change of wording or clause order
 * shows up here. Other tests cover the trigram expressions for the search index, the parse errors,
 * and the local-midnight arithmetic behind the day presets. The current time is passed in as an
 * argument, but the time zone is process state that the zoned tests set and reset.
 */
#include "core/src/history/query.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/src/database/search_index.h"
#include "core/src/history/storage.h"
#include "core/tests/support/items_db.h"

namespace tervo::query {
namespace {

using Params = std::vector<sqlite::Value>;
using dto::HistoryQueryDto;

// Passed as the current time, so relative presets have fixed results: week, for instance, must
// bind exactly this value minus 604,800,000.
constexpr std::int64_t kNow = 1'718'438'400'000;  // 2024-06-15T08:00:00Z

// The default list order puts pinned items first. A query that filters on pinned gets a tail
// without that sort key, since its rows all share one value.
const std::string kListTail = "ORDER BY pinned DESC, captured_at DESC LIMIT ? OFFSET ?";
const std::string kInCollection = "EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id)";
// Takes the last component of each stored path. For '/a/notes.txt/', the trailing slash goes
// first; rtrim then strips every character that is not a slash from the end, leaving '/a/', and
// replacing that prefix with nothing gives 'notes.txt'. When the result is empty or '..', as for
// '/', the whole path is searched instead. The CASE turns invalid JSON or a non-array into NULL,
// for which json_each yields no rows. The two placeholders take the composed and the decomposed
// spelling of the needle.
const std::string kFileNames =
    "SELECT 1 FROM (SELECT CASE WHEN name IN ('', '..') THEN p ELSE name END AS shown FROM (SELECT p, "
    "replace(t, rtrim(t, replace(t, '/', '')), '') AS name FROM (SELECT value AS p, rtrim(value, '/') AS t FROM "
    "json_each(CASE WHEN json_valid(items.files_paths_json) AND json_type(items.files_paths_json) = 'array' "
    "THEN items.files_paths_json END)))) WHERE tervo_contains(shown, ?) OR tervo_contains(shown, ?)";

// Binds three values: the needle for the text column, then its two spellings for the file names.
// File names are searched for files and image items.
const std::string kSearchScan =
    "WHERE (tervo_contains(text_content, ?) OR (kind IN ('files', 'image') AND EXISTS (" + kFileNames + ")))";
// Binds the MATCH expression ahead of the same three values. The index only narrows the
// candidates, so tervo_contains has to confirm each one: 'bab aba' holds both trigrams of 'abab'
// but not the word itself. File names go through no index here.
const std::string kSearchIndexed =
    "WHERE ((rowid IN (SELECT rowid FROM search.item_search WHERE item_search MATCH ?) AND "
    "tervo_contains(text_content, ?)) "
    "OR (kind IN ('files', 'image') AND EXISTS (" +
    kFileNames + ")))";

// The facet kind is written into the SQL as a literal, while the values arrive as placeholders in
// the list. The value expression is a parameter because languages wrap it in LOWER and the other
// facets do not.
std::string facet(const std::string& kind, const std::string& value_expr, const std::string& list) {
  return "EXISTS (SELECT 1 FROM item_facets f WHERE f.item_id = items.id AND f.facet_kind = '" + kind + "' AND " +
         value_expr + " IN (" + list + "))";
}

// Falls back to a default query when the object is refused, so the caller's comparisons still run
// and the refusal is reported with its JSON text and reason.
HistoryQueryDto parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto q = HistoryQueryDto::from_json(*value);
  EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error());
  return q ? *q : HistoryQueryDto{};
}

// The expression joins each distinct run of three characters with AND. Runs are counted in
// characters, not bytes, so an emoji is one of the three. Two characters form no run and give no
// expression, and 'aaaa' yields 'aaa' twice but keeps it once.
TEST(SearchIndex, MatchExpressions) {
  EXPECT_EQ(search_index::match_expression("ab"), std::nullopt);
  EXPECT_EQ(search_index::match_expression("a\0bc"), std::nullopt);
  EXPECT_EQ(search_index::match_expression("abc"), "\"abc\"");
  EXPECT_EQ(search_index::match_expression("abab"), "\"aba\" AND \"bab\"");
  EXPECT_EQ(search_index::match_expression("aaaa"), "\"aaa\"");
  EXPECT_EQ(search_index::match_expression("\U0001F600\u00E9x y"),
            "\"\U0001F600\u00E9x\" AND \"\u00E9x \" AND \"x y\"");
  // A long needle keeps 32 trigrams, the first and the last among them.
  std::string needle;
  // A space follows every seventh letter, which makes 115 characters and 113 overlapping trigrams
  // before duplicates are dropped, well past the cap of 32. The first is 'a b' and the last 'u v'.
  for (int i = 0; i < 100; ++i) needle += static_cast<char>('a' + i % 26) + std::string(i % 7 == 0 ? " " : "");
  const auto expr = search_index::match_expression(needle);
  ASSERT_TRUE(expr.has_value());
  EXPECT_TRUE(expr->starts_with("\"" + needle.substr(0, 3) + "\" AND "));
  EXPECT_TRUE(expr->ends_with(" AND \"" + needle.substr(needle.size() - 3) + "\""));
  // Each trigram has one pair of quotes and the needle contains none of its own, so 32 trigrams
  // make at most 64.
  EXPECT_LE(std::count(expr->begin(), expr->end(), '"'), 64);
}

TEST(Placeholders, JoinsQuestionMarks) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?, ?, ?");
}

// One query with the exact SQL expected for it. The parameters stand in the order of the question
// marks in their own text, so moving a clause means moving its values too.
struct BuildCase {
  const char* name;
  const char* query;
  // A delete has no tail and gets protective defaults: pinned is bound to 0 unless the query sets
  // it, and items in a collection are excluded unless the query lists collections or sets
  // uncollected to false. Asking for pinned items does not lift the collection guard.
  bool deleting;
  std::string filter;
  Params filter_params;
  std::string tail;
  Params tail_params;
  // When true, the default collection guard is left out, because it would name a table that the
  // database lacks.
  bool table_missing = false;
};

// Clauses are joined with AND in a fixed order, whatever the order of the JSON members; the last
// case writes its members backwards to show it. An empty search or an empty list adds no clause.
// Formats widen the kinds with OR instead of narrowing them, and given collections replace the
// uncollected test.
TEST(BuildQuery, ExactTextsAndParameters) {
  // 'CAFÉ' is folded to 'café' and goes through the index as "caf" AND "afé", while 'Ab' is too
  // short for a trigram and scans. Names bind both spellings even when they are equal, so 'N'
  // gives 'n' twice. Only the exact word 'secret' adds the manual_secret test. The limit defaults
  // to 100 and is held between 0 and 10,000, and a negative offset becomes 0. A month is 30 days,
  // and an unknown preset counts as a week.
  const std::vector<BuildCase> cases = {
      {"nothing set", "{}", false, "", {}, kListTail, {std::int64_t{100}, std::int64_t{0}}},
      {"empty search", R"({"search":""})", false, "", {}, kListTail, {std::int64_t{100}, std::int64_t{0}}},
      {"one-space search",
       R"({"search":" "})",
       false,
       kSearchScan,
       {std::string(" "), std::string(" "), std::string(" ")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"two characters scan",
       R"({"search":"Ab"})",
       false,
       kSearchScan,
       {std::string("ab"), std::string("ab"), std::string("ab")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"search folded, NFC and NFD, through the index",
       R"({"search":"CAFÉ"})",
       false,
       kSearchIndexed,
       {std::string("\"caf\" AND \"afé\""), std::string("café"), std::string("café"), std::string("cafe\u0301")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"quotes in trigrams",
       R"({"search":"a\"bc"})",
       false,
       kSearchIndexed,
       {std::string("\"a\"\"b\" AND \"\"\"bc\""), std::string("a\"bc"), std::string("a\"bc"), std::string("a\"bc")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"kind widened by format",
       R"({"kind":["image"],"formats":["json"]})",
       false,
       "WHERE (kind IN (?) OR " + facet("format", "f.facet_value", "?") + ")",
       {std::string("image"), std::string("json")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"kinds alone",
       R"({"kind":["text","files"],"formats":[]})",
       false,
       "WHERE kind IN (?, ?)",
       {std::string("text"), std::string("files")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"languages",
       R"({"langs":["Rust","go"]})",
       false,
       "WHERE " + facet("language", "LOWER(f.facet_value)", "LOWER(?), LOWER(?)"),
       {std::string("Rust"), std::string("go")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"has secret",
       R"({"has":["email","secret"]})",
       false,
       "WHERE (items.manual_secret = 1 OR " + facet("entity", "f.facet_value", "?, ?") + ")",
       {std::string("email"), std::string("secret")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"has Secret is only an entity",
       R"({"has":["Secret"]})",
       false,
       "WHERE " + facet("entity", "f.facet_value", "?"),
       {std::string("Secret")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"source keys and names",
       R"({"sourceAppKeys":["com.a"],"sourceAppNames":["Café"]})",
       false,
       "WHERE source_app_key IN (?) AND tervo_fold(source_app_name) IN (?, ?)",
       {std::string("com.a"), std::string("café"), std::string("cafe\u0301")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"week",
       R"({"when":"week"})",
       false,
       "WHERE captured_at >= ?",
       {kNow - 604'800'000},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"unknown preset",
       R"({"when":"fortnight"})",
       false,
       "WHERE captured_at >= ?",
       {kNow - 604'800'000},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"month",
       R"({"when":"month"})",
       false,
       "WHERE captured_at >= ?",
       {kNow - 2'592'000'000},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"range",
       R"({"when":{"from":5,"to":9,"x":1}})",
       false,
       "WHERE captured_at BETWEEN ? AND ?",
       {std::int64_t{5}, std::int64_t{9}},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"captured before",
       R"({"capturedBefore":77})",
       false,
       "WHERE captured_at < ?",
       {std::int64_t{77}},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"pinned changes the order",
       R"({"pinned":false})",
       false,
       "WHERE pinned = ?",
       {std::int64_t{0}},
       "ORDER BY captured_at DESC LIMIT ? OFFSET ?",
       {std::int64_t{100}, std::int64_t{0}}},
      {"derived and large",
       R"({"derived":true,"large":false})",
       false,
       "WHERE parent_id IS NOT NULL AND NOT (kind = 'text' AND octet_length(text_content) > 786432)",
       {},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"not derived, large",
       R"({"derived":false,"large":true})",
       false,
       "WHERE parent_id IS NULL AND (kind = 'text' AND octet_length(text_content) > 786432)",
       {},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"collections win over uncollected",
       R"({"collections":["c1"],"uncollected":true})",
       false,
       "WHERE EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id AND c.collection_id IN (?))",
       {std::string("c1")},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"uncollected",
       R"({"uncollected":true})",
       false,
       "WHERE NOT " + kInCollection,
       {},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"collected",
       R"({"uncollected":false})",
       false,
       "WHERE " + kInCollection,
       {},
       kListTail,
       {std::int64_t{100}, std::int64_t{0}}},
      {"limit 0", R"({"limit":0})", false, "", {}, kListTail, {std::int64_t{0}, std::int64_t{0}}},
      {"limit negative", R"({"limit":-5,"offset":-3})", false, "", {}, kListTail, {std::int64_t{0}, std::int64_t{0}}},
      {"limit clamped",
       R"({"limit":50000,"offset":20})",
       false,
       "",
       {},
       kListTail,
       {std::int64_t{10000}, std::int64_t{20}}},
      {"deleting, nothing set", "{}", true, "WHERE pinned = ? AND NOT " + kInCollection, {std::int64_t{0}}, "", {}},
      {"deleting, table missing", "{}", true, "WHERE pinned = ?", {std::int64_t{0}}, "", {}, true},
      {"deleting pinned",
       R"({"pinned":true})",
       true,
       "WHERE pinned = ? AND NOT " + kInCollection,
       {std::int64_t{1}},
       "",
       {}},
      {"deleting a collection",
       R"({"collections":["c1"]})",
       true,
       "WHERE pinned = ? AND EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id AND "
       "c.collection_id IN (?))",
       {std::int64_t{0}, std::string("c1")},
       "",
       {}},
      {"deleting collected",
       R"({"uncollected":false})",
       true,
       "WHERE pinned = ? AND " + kInCollection,
       {std::int64_t{0}},
       "",
       {}},
      {"deleting secrets",
       R"({"has":["secret"]})",
       true,
       "WHERE (items.manual_secret = 1 OR " + facet("entity", "f.facet_value", "?") + ") AND pinned = ? AND NOT " +
           kInCollection,
       {std::string("secret"), std::int64_t{0}},
       "",
       {}},
      {"every member, in order",
       R"({"offset":1,"limit":2,"uncollected":true,"large":true,"derived":false,"pinned":true,"capturedBefore":9,
           "when":{"from":1,"to":2},"sourceAppNames":["N"],"sourceAppKeys":["k"],"has":["url"],"langs":["py"],
           "formats":["csv"],"kind":["text"],"search":"q"})",
       false,
       kSearchScan + " AND (kind IN (?) OR " + facet("format", "f.facet_value", "?") + ") AND " +
           facet("language", "LOWER(f.facet_value)", "LOWER(?)") + " AND " + facet("entity", "f.facet_value", "?") +
           " AND source_app_key IN (?) AND tervo_fold(source_app_name) IN (?, ?) AND captured_at BETWEEN ? AND ? "
           "AND captured_at < ? AND pinned = ? AND parent_id IS NULL AND (kind = 'text' AND "
           "octet_length(text_content) > 786432) AND NOT " +
           kInCollection,
       {std::string("q"), std::string("q"), std::string("q"), std::string("text"), std::string("csv"),
        std::string("py"), std::string("url"), std::string("k"), std::string("n"), std::string("n"), std::int64_t{1},
        std::int64_t{2}, std::int64_t{9}, std::int64_t{1}},
       "ORDER BY captured_at DESC LIMIT ? OFFSET ?",
       {std::int64_t{2}, std::int64_t{1}}},
  };
  for (const auto& c : cases) {
    const auto built = build_query_with(parse(c.query), c.deleting, kNow, c.table_missing, true);
    EXPECT_EQ(built.filter, c.filter) << c.name;
    EXPECT_EQ(built.filter_params, c.filter_params) << c.name;
    EXPECT_EQ(built.tail, c.tail) << c.name;
    EXPECT_EQ(built.tail_params, c.tail_params) << c.name;
    // The order is the tail without its last 17 characters, so both must carry the same sort. A
    // delete has neither, and the empty tail is tested first because the subtraction would wrap
    // around.
    const std::string limit = " LIMIT ? OFFSET ?";
    EXPECT_EQ(built.order, c.tail.empty() ? "" : c.tail.substr(0, c.tail.size() - limit.size())) << c.name;
  }
}

TEST(HistoryQueryDto, ReadsObjectsAndShortArrays) {
  EXPECT_EQ(parse(R"({"search":null,"kind":null,"nope":5})"), HistoryQueryDto{});
  // An array is read by position: search at index 0, kind at 1, when at 7. Nulls and members
  // beyond its end stay unset, which is why limit has no value. Reordering the members would
  // change what such an array means.
  HistoryQueryDto q = parse(R"(["x", ["text"], null, null, null, null, null, "today"])");
  EXPECT_EQ(q.search, "x");
  EXPECT_EQ(q.kind, std::vector<std::string>{"text"});
  EXPECT_EQ(q.when, dto::WhenDto(std::string("today")));
  EXPECT_FALSE(q.limit.has_value());
}

// The reasons are compared word for word. An integer too large for i64 is an invalid value,
// whereas a fraction is an invalid type. A range needs both ends, although a surplus key inside it
// is accepted elsewhere. For the array of 17 zeros the length is reported, even though its first
// zero is no valid search text either.
TEST(HistoryQueryDto, RefusesMembersOfTheWrongType) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct HistoryQueryDto"},
      {R"({"kind":"text"})", "invalid type: string \"text\", expected a sequence"},
      {R"({"kind":["text",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"limit":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"pinned":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"when":{"from":1}})", "data did not match any variant of untagged enum WhenDto"},
      {R"({"when":5})", "data did not match any variant of untagged enum WhenDto"},
      {R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])", "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // The dereference needs every case to be valid JSON, so syntax errors do not belong in this
    // table.
    auto q = HistoryQueryDto::from_json(*json::parse(c.json));
    ASSERT_FALSE(q.has_value()) << c.json;
    EXPECT_EQ(q.error(), c.reason) << c.json;
  }
}

// Pins TZ for one test and puts UTC back afterwards.
class ZonedTest : public ::testing::Test {
 protected:
  // Setting the variable alone may leave the C library with the old zone rules; tzset makes it
  // read TZ again. The change affects the whole process.
  void zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Runs after a failed assertion too, and sets UTC whatever TZ held before the test.
  void TearDown() override { zone("UTC"); }
};

// Midnight is taken on the local clock, not by rounding UTC down: in the first case it lies at
// 21:00 UTC on the day before, 36,000,250 ms before the instant. The milliseconds must drop out as
// well, for instants before the epoch too.
TEST_F(ZonedTest, LocalMidnight) {
  zone("Europe/Helsinki");
  // 2024-06-15 10:00:00.250 EEST -> 2024-06-15 00:00 EEST.
  EXPECT_EQ(local_midnight_ms(1'718'434'800'250), 1'718'398'800'000);
  // Before the epoch: 1969-12-31 23:30:00.250 EET -> 1969-12-31 00:00 EET.
  EXPECT_EQ(local_midnight_ms(-8'999'750), -93'600'000);
  zone("America/Sao_Paulo");
  // 2018-11-04 12:00 -02: that day's midnight never happened, so the instant comes back.
  EXPECT_EQ(local_midnight_ms(1'541'340'000'000), 1'541'340'000'000);
  // 2018-11-05 12:00 -02 -> 2018-11-05 00:00 -02.
  EXPECT_EQ(local_midnight_ms(1'541'426'400'000), 1'541'383'200'000);
}

// Yesterday is half open, from its own midnight up to but not including today's, so an item
// captured exactly at midnight belongs to one day. Both bounds come from the passed time and the
// zone set just before.
TEST_F(ZonedTest, TodayAndYesterdayPresets) {
  struct Case {
    const char* tz;
    std::int64_t now;
    std::int64_t today;
    std::int64_t yesterday;
  };
  // On the day of the clock change, noon is just 11 hours after midnight: 1,711,875,600,000 minus
  // 1,711,836,000,000 is 39,600,000 ms. Subtracting the hours shown on the clock would land an
  // hour too early.
  const std::vector<Case> cases = {
      // 2024-06-15 10:00 EEST.
      {"Europe/Helsinki", 1'718'434'800'000, 1'718'398'800'000, 1'718'312'400'000},
      // 2024-03-31 12:00 EEST, the day the clocks went forward: midnight was EET.
      {"Europe/Helsinki", 1'711'875'600'000, 1'711'836'000'000, 1'711'749'600'000},
      // 2024-06-15 08:00 UTC.
      {"UTC", kNow, 1'718'409'600'000, 1'718'323'200'000},
  };
  for (const auto& c : cases) {
    zone(c.tz);
    const auto today = build_query_with(parse(R"({"when":"today"})"), false, c.now, false);
    EXPECT_EQ(today.filter, "WHERE captured_at >= ?");
    EXPECT_EQ(today.filter_params, (Params{c.today})) << c.tz << " " << c.now;
    const auto yesterday = build_query_with(parse(R"({"when":"yesterday"})"), false, c.now, false);
    EXPECT_EQ(yesterday.filter, "WHERE captured_at >= ? AND captured_at < ?");
    EXPECT_EQ(yesterday.filter_params, (Params{c.yesterday, c.today})) << c.tz << " " << c.now;
  }
  // Where midnight never happened, "today" starts at now.
  zone("America/Sao_Paulo");
  const auto today = build_query_with(parse(R"({"when":"today"})"), false, 1'541'340'000'000, false);
  EXPECT_EQ(today.filter_params, (Params{std::int64_t{1'541'340'000'000}}));
}

}  // namespace
}  // namespace tervo::query
