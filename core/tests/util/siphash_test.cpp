/*
 * Checks the hash against fixed values, then that splitting the input into several writes does not
 * change it, and how the result is printed.
 */
#include "core/src/util/siphash.h"

#include <string>

#include <gtest/gtest.h>

namespace tervo {
namespace {

std::string hash_hex(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return hex16(h.finish());
}

TEST(SipHash13, KnownValuesUnderTheZeroKey) {
  // Reference values of SipHash-1-3 with k0 = k1 = 0.
  EXPECT_EQ(hash_hex(std::string(8, '\0')), "bd60acb658c79e45");
  EXPECT_EQ(hash_hex("abc"), "c03bc3a0042630f2");
  std::string fifteen;
  // Fifteen bytes make one full 8-byte word and a tail of seven, the longest tail there is.
  for (char c = 0; c < 15; ++c) fifteen += c;
  EXPECT_EQ(hash_hex(fifteen), "f30eb725bb91c9ea");
}

TEST(SipHash13, PiecesHashLikeTheWhole) {
  std::string whole;
  SipHasher13 pieces;
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 0 to 6, so the pieces, some empty, straddle the 8-byte words at varying
    // offsets.
    const std::string part(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
    whole += part;
    pieces.write(part);
  }
  // Little-endian: the low byte 08 goes in first.
  pieces.write_u64_le(0x0102030405060708ULL);
  whole += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  pieces.write_u8(0xFF);
  whole += '\xFF';
  EXPECT_EQ(hex16(pieces.finish()), hash_hex(whole));
  EXPECT_EQ(hex16(pieces.finish()), hex16(pieces.finish()));  // finish() leaves the state alone
}

TEST(SipHash13, HexIsSixteenLowercaseDigits) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xABCULL), "0000000000000abc");
  EXPECT_EQ(hex16(~0ULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace tervo
