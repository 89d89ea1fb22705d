/*
 * Checks the keys by which the program recognises its own clipboard writes, and the buffer that
 * remembers them for a short time. The pasting side stamps a key, and the watcher computes a key
 * from what it reads and consumes the matching stamp, so both sides must build identical text. A
 * stamp is good for one match and lapses after 3000 ms, with old entries removed on a push or a
 * consume. The tests set the time by hand through a shared counter, except for the one that reads
 * the real clock.
 */
#include "core/src/capture/suppression.h"

#include <gtest/gtest.h>

#include "core/src/capture/watcher.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using suppression::SuppressionBuffer;

struct TickClock {
  // The clock function holds this same pointer, so a test can move time forward after the buffer
  // was built with it.
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(10'000);
  suppression::MonotonicClock clock() const {
    return [n = now] { return *n; };
  }
};

TEST(SuppressionKeys, ExactForms) {
  EXPECT_EQ(suppression::text_key("a\nb"), "text:a\nb");
  const Bytes four = {1, 2, 3, 4};
  // The byte length is followed by 32 samples spread evenly over the data. Sample i is taken at i
  // * length / 32, so with four bytes each value appears eight times. Empty data gives 32 zeros.
  EXPECT_EQ(suppression::image_key(four), "image:4:1.1.1.1.1.1.1.1.2.2.2.2.2.2.2.2.3.3.3.3.3.3.3.3.4.4.4.4.4.4.4.4");
  EXPECT_EQ(suppression::image_key({}), "image:0:0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0");
  const std::vector<std::string> paths = {"/tmp/a b/ü.txt", "C:\\x\"y", std::string("t\x01", 2)};
  EXPECT_EQ(suppression::files_key(paths), R"(files:["/tmp/a b/ü.txt","C:\\x\"y","t\u0001"])");
  EXPECT_EQ(suppression::files_key({}), "files:[]");
  const std::vector<Flavour> pdf = {flavour("com.adobe.pdf", Bytes{10, 20, 30, 40, 50, 60, 70, 80})};
  // A bundle takes four samples per flavour: with 8 bytes they sit at offsets 0, 2, 4 and 6,
  // giving 10, 30, 50 and 70.
  EXPECT_EQ(suppression::bundle_key(pdf), "bundle:8:com.adobe.pdf:8:10.30.50.70");
  EXPECT_EQ(suppression::bundle_key({}), "bundle:0::");
  const std::vector<Flavour> two = {flavour("com.x.a", ""), flavour("com.x.b", Bytes{9})};
  // The total size and the list of types come first, then size and samples for each flavour,
  // separated by a bar. The empty flavour keeps its place with zeros.
  EXPECT_EQ(suppression::bundle_key(two), "bundle:1:com.x.a,com.x.b:0:0.0.0.0|1:9.9.9.9");
}

TEST(SuppressionKeys, TheWatcherComputesTheKeysThePasteSideStamps) {
  const std::vector<std::string> paths = {"/a", "/b"};
  const std::vector<Flavour> flavours = {flavour("com.x.a", "abc")};
  EXPECT_EQ(watcher::suppression_key(clipboard::TextCapture{"hi", "<b>", std::nullopt}), suppression::text_key("hi"));
  EXPECT_EQ(watcher::suppression_key(clipboard::ImageCapture{Bytes{1, 2}, "image/png", 1, 1, std::nullopt}),
            suppression::image_key(Bytes{1, 2}));
  EXPECT_EQ(watcher::suppression_key(clipboard::FilesCapture{paths}), suppression::files_key(paths));
  EXPECT_EQ(watcher::suppression_key(clipboard::ObjectCapture{flavours, std::nullopt, std::nullopt, std::nullopt}),
            suppression::bundle_key(flavours));
}

TEST(SuppressionBuffer, EntriesExpireAfter3000Ms) {
  TickClock t;
  SuppressionBuffer buffer(t.clock());
  buffer.stamp_text("a");
  *t.now += 3000;
  EXPECT_TRUE(buffer.consume("text:a"));  // exactly 3000 ms old: kept

  buffer.stamp_text("b");
  *t.now += 3001;
  EXPECT_FALSE(buffer.consume("text:b"));  // 3001 ms old: removed
  EXPECT_EQ(buffer.size(), 0u);

  // Nothing expires while no push or consume happens; the next one removes it.
  buffer.stamp_text("c");
  *t.now += 60'000;
  EXPECT_EQ(buffer.size(), 1u);
  buffer.push("other");
  // The size is 1 before and after, but the entry differs: the push dropped the expired "c" and
  // added "other".
  EXPECT_EQ(buffer.size(), 1u);
}

TEST(SuppressionBuffer, EachStampIsConsumedOnceAndKeysCompareByteForByte) {
  TickClock t;
  SuppressionBuffer buffer(t.clock());
  buffer.stamp_text("same");
  buffer.stamp_text("same");
  buffer.stamp_text("x");
  // A key that does not match leaves the stamps in place, so the two stamps of "same" still allow
  // two matches below.
  EXPECT_FALSE(buffer.consume("text:same\n"));
  EXPECT_FALSE(buffer.consume("text:Same"));
  EXPECT_TRUE(buffer.consume("text:same"));
  EXPECT_TRUE(buffer.consume("text:same"));
  EXPECT_FALSE(buffer.consume("text:same"));
  EXPECT_TRUE(buffer.consume("text:x"));

  buffer.stamp_image(Bytes{1, 2, 3});
  buffer.stamp_bundle(std::vector<Flavour>{flavour("com.x.a", "q")});
  // Stamps need not be consumed in the order they were made: the bundle goes first although the
  // image was stamped before it.
  EXPECT_TRUE(buffer.consume(suppression::bundle_key(std::vector<Flavour>{flavour("com.x.a", "q")})));
  EXPECT_TRUE(buffer.consume(suppression::image_key(Bytes{1, 2, 3})));
}

TEST(SuppressionBuffer, TheRealClockIsMonotonicFromZero) {
  auto clock = suppression::monotonic_clock();
  const auto first = clock();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000);
  EXPECT_GE(clock(), first);
}

}  // namespace
}  // namespace tervo::test
