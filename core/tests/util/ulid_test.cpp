/*
 * Checks ULID text both ways: fixed times and random bytes are encoded and compared with known
 * text, and generated ids are decoded back into their parts. Clock and random source are passed in
 * as functions, so the tests decide both; the last test uses the system's own and can only bound
 * the time.
 */
#include "core/src/util/ulid.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervo {
namespace {

// Decodes a ULID text back into its time and its 80 random bits.
struct Decoded {
  std::int64_t time;
  std::array<std::uint8_t, 10> random;
};
Decoded decode(const std::string& text) {
  static const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  unsigned __int128 v = 0;
  // Each character adds 5 bits. 26 characters make 130, so the top two fall off the 128-bit value;
  // they are zero because a ULID starts with at most 7. A character outside the alphabet would
  // give npos and spoil the value.
  for (char c : text) v = (v << 5) | alphabet.find(c);
  Decoded d{static_cast<std::int64_t>(v >> 80), {}};
  // The lowest byte is the last random one, so the array fills from the back.
  for (int i = 9; i >= 0; --i, v >>= 8) d.random[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
  return d;
}

// A random source that hands out 0, 1, 2, ... byte after byte.
RandomSource counting_random() {
  // Shared, so copies of the source go on with one count; after 255 it wraps to 0.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> out) {
    for (auto& b : out) b = (*next)++;
  };
}

TEST(Ulid, TextFormOfKnownValues) {
  const std::array<std::uint8_t, 10> zeros{};
  std::array<std::uint8_t, 10> ones;
  ones.fill(0xFF);
  struct Case {
    std::int64_t time;
    const std::array<std::uint8_t, 10>* random;
    const char* text;
  };
  // The time's 48 bits fill ten characters of 5 bits, which leaves 3 for the first: hence the 7 at
  // the largest time.
  const Case cases[] = {
      {0, &zeros, "00000000000000000000000000"},
      {(std::int64_t{1} << 48) - 1, &ones, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {1469918176385, &zeros, "01ARYZ6S410000000000000000"},
      {1, &zeros, "00000000010000000000000000"},
      {0, &ones, "0000000000ZZZZZZZZZZZZZZZZ"},
      // Times outside 48 bits are held to its range.
      {-5, &zeros, "00000000000000000000000000"},
      {std::int64_t{1} << 50, &zeros, "7ZZZZZZZZZ0000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(ulid_text(c.time, *c.random), c.text) << c.time;
}

TEST(Ulid, CarriesTheClockAndTheRandomBits) {
  std::int64_t now = 1'700'000'000'123;
  IdGenerator gen = ulid_generator([&] { return now; }, counting_random());
  const std::string a = gen();
  const std::string b = gen();
  // The generator reads the clock through the reference, so the next id sees this step.
  now += 1;
  const std::string c = gen();

  for (const auto& id : {a, b, c}) {
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
  }
  EXPECT_EQ(decode(a).time, 1'700'000'000'123);
  EXPECT_EQ(decode(c).time, 1'700'000'000'124);
  EXPECT_EQ(decode(a).random, (std::array<std::uint8_t, 10>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(decode(b).random, (std::array<std::uint8_t, 10>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));  // same millisecond, same time part
  EXPECT_NE(a, b);
  EXPECT_LT(b, c);  // a later millisecond sorts after, whatever the random bits
  EXPECT_EQ(new_ulid([] { return std::int64_t{42}; }, counting_random()),
            ulid_text(42, std::array<std::uint8_t, 10>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Ulid, SystemSourcesGiveDistinctCurrentIds) {
  IdGenerator gen = ulid_generator();
  const std::int64_t before = system_now_ms();
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(gen());
  const std::int64_t after = system_now_ms();
  EXPECT_EQ(ids.size(), 1000u);
  for (const auto& id : ids) {
    EXPECT_GE(decode(id).time, before);
    EXPECT_LE(decode(id).time, after);
  }
}

}  // namespace
}  // namespace tervo
