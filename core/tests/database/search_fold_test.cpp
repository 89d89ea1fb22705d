/*
 * Checks case-insensitive text search at two levels: first the C++ functions that fold text to
 * lowercase and search it, then the same work reached through SQL functions on a database
 * connection. The direct tests compare results with fixed expectations, with a second folding
 * path, and across chunk and block boundaries. The SQL tests share a fixture whose queries all run
 * on the write connection, so temporary tables made there are visible to them. Throughout, the
 * needle has to be folded before the call, because the search folds only the haystack.
 */
#include "core/src/database/search_fold.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo::search_fold {
namespace {

TEST(SearchFold, FoldsByTheFullLowercaseMapping) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Folding can change the byte length: U+212A shrinks from three bytes to one, while U+0130 grows
  // from two bytes to three.
  const std::vector<Case> cases = {
      {"ascii", "Hello, WORLD 42!", "hello, world 42!"},
      {"capital sigma", "\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},
      {"final sigma", "\u03C3\u03B1\u03C2", "\u03C3\u03B1\u03C3"},
      {"sharp s stays", "\u00DF", "\u00DF"},
      {"capital sharp s", "\u1E9E", "\u00DF"},
      {"dotted capital I", "\u0130", "i\u0307"},
      {"accent kept", "\u00C9", "\u00E9"},
      {"decomposed kept", "E\u0301", "e\u0301"},
      {"below U+00C0 unchanged", "\u00B5\u00AA\u00BF", "\u00B5\u00AA\u00BF"},
      {"cyrillic", "\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442"},
      {"kelvin sign", "\u212A", "k"},
      {"deseret", "\U00010400", "\U00010428"},
      {"cjk unchanged", "\u4E2D\u6587", "\u4E2D\u6587"},
      {"long ascii run", std::string(70, 'Z') + "\u00C4" + std::string(33, 'Q'),
       std::string(70, 'z') + "\u00E4" + std::string(33, 'q')},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.name;
}

TEST(SearchFold, TwoByteTableAgreesWithTheGeneralPath) {
  // This range is exactly the code points that UTF-8 encodes in two bytes.
  for (char32_t c = 0x80; c < 0x800; ++c) {
    std::string one;
    push_folded(c, one);
    std::string encoded;
    // U+00C9, for example, becomes 0xC3 (0xC0 | 3) followed by 0x89 (0x80 | 9).
    encoded.push_back(static_cast<char>(0xC0 | (c >> 6)));
    encoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    EXPECT_EQ(fold(encoded), one) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(SearchFold, LossyReadingReplacesBadSequences) {
  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and B is one.
  EXPECT_EQ(fold_lossy("A\xFF"
                       "B"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(folded_contains("ab\xFFZ", "\xEF\xBF\xBDz"));
}

TEST(SearchFold, ContainsFindsANeedleStraddlingAChunk) {
  // 100,000 bytes with the needle across byte 65,536.
  std::string hay(100000, 'x');
  const std::string needle = "NEEDLE";
  // Three bytes of the needle fall on each side of the boundary, at 65,533 to 65,538.
  hay.replace(kFoldChunk - 3, needle.size(), needle);
  EXPECT_TRUE(folded_contains(hay, "needle"));
  // The haystack matches the first seven bytes, "needlex", and differs only at the space, so a
  // partial match across the boundary must not count.
  EXPECT_FALSE(folded_contains(hay, "needlex y"));
  // A multi-byte character sitting on the chunk boundary is not cut.
  std::string wide(kFoldChunk - 1, 'a');
  // The first É has its lead byte at 65,535 and its second byte at 65,536.
  wide += "\u00C9\u00C9tail";
  EXPECT_TRUE(folded_contains(wide, "a\u00E9\u00E9t"));
  EXPECT_TRUE(folded_contains(wide, "\u00E9tail"));
}

TEST(SearchFold, ContainsAgreesWithAPlainSearchAtEveryPlaceAndLength) {
  // Needles of 1 to 20 bytes put at every place of haystacks around the
  // 16-byte blocks the search tests at once, with near misses that share the
  // first and last bytes, and needles longer than the haystack.
  for (std::size_t hay_len : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 70u}) {
    for (std::size_t len = 1; len <= 20; ++len) {
      // Length 1 gives "q", 2 gives "qz" and 5 gives "qjjjz".
      const std::string needle = "q" + std::string(len > 2 ? len - 2 : 0, 'j') + (len > 1 ? "z" : "");
      std::string near_miss = needle;
      // From length 3 up, len / 2 is always an inner position, so the first and last bytes stay
      // equal: "qjjjz" becomes "qjkjz".
      if (len > 2) near_miss[len / 2] = 'k';
      // Adding on the left avoids the unsigned wraparound that hay_len - len would give for a
      // needle longer than the haystack.
      for (std::size_t at = 0; at + len <= hay_len; ++at) {
        std::string hay(hay_len, 'a');
        if (len > 2) hay.replace(at, len, near_miss);
        EXPECT_FALSE(folded_contains(hay, needle)) << hay << " / " << needle;
        hay.replace(at, len, needle);
        EXPECT_TRUE(folded_contains(hay, needle)) << hay << " / " << needle;
      }
      if (len > hay_len) {
        EXPECT_FALSE(folded_contains(std::string(hay_len, 'q'), needle));
      }
    }
  }
}

class SqlFunctions : public ::testing::Test {
 protected:
  test::ItemsDb items;
  std::vector<std::vector<std::string>> query(const std::string& sql, const std::vector<sqlite::Value>& params = {}) {
    return test::rows(items.writer(), sql, params);
  }
};

TEST_F(SqlFunctions, AreRegisteredOnEveryConnection) {
  // SQLite registers functions per connection, so success on the writer says nothing about the
  // readers.
  for (const auto& conn : {items.db.write, items.db.reader1, items.db.reader2}) {
    auto guard = conn->lock();
    auto v = guard->query_value<std::string>("SELECT tervo_fold('ÀB')");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, "àb");
  }
}

TEST_F(SqlFunctions, FoldGivesNullForAnythingButText) {
  EXPECT_EQ(query("SELECT tervo_fold(NULL), tervo_fold(42), tervo_fold(1.5), tervo_fold(x'41'), tervo_fold('Σ')"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL", "NULL", "NULL", "σ"}}));
}

TEST_F(SqlFunctions, ContainsFoldsTheHaystackOnly) {
  struct Case {
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"tervo_contains('ABC', 'abc')", "1"},
      {"tervo_contains('abc', 'ABC')", "0"},
      {"tervo_contains(NULL, 'a')", "0"},
      {"tervo_contains('a', NULL)", "0"},
      {"tervo_contains(x'61', 'a')", "0"},
      {"tervo_contains(NULL, '')", "0"},
      {"tervo_contains('x', '')", "1"},
      {"tervo_contains(42, '4')", "0"},
      {"tervo_contains('a' || char(65533), char(65533))", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(query("SELECT " + c.sql), (std::vector<std::vector<std::string>>{{c.expected}})) << c.sql;
  // A stored invalid byte is searched as U+FFFD.
  test::exec(items.writer(), "CREATE TEMP TABLE t(v)");
  // The cast relabels the blob as text without validating it, which is how the byte FF gets into a
  // text value.
  test::exec(items.writer(), "INSERT INTO t VALUES (CAST(x'41FF42' AS TEXT))");
  EXPECT_EQ(query("SELECT tervo_contains(v, ?) FROM t", {std::string("a\xEF\xBF\xBD"
                                                                     "b")}),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(SqlFunctions, ContainsKeepsItsNeedleForTheRowsOfOneRun) {
  test::exec(items.writer(), "CREATE TEMP TABLE t(v)");
  for (const char* v : {"Alpha", "BETA", "alphabeta", "gamma"}) {
    test::exec(items.writer(), "INSERT INTO t VALUES (?)", {std::string(v)});
  }
  EXPECT_EQ(query("SELECT v FROM t WHERE tervo_contains(v, ?) ORDER BY rowid", {std::string("alpha")}),
            (std::vector<std::vector<std::string>>{{"Alpha"}, {"alphabeta"}}));
  // Same SQL with another bound value: a needle carried over from the previous run would return
  // Alpha instead of BETA.
  EXPECT_EQ(query("SELECT v FROM t WHERE tervo_contains(v, ?) ORDER BY rowid", {std::string("beta")}),
            (std::vector<std::vector<std::string>>{{"BETA"}, {"alphabeta"}}));
}

}  // namespace
}  // namespace tervo::search_fold
