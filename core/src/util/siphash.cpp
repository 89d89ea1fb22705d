/*
 * Gathers input bytes into an eight-byte tail and mixes each full tail into four 64-bit state
 * words. Finishing mixes in the leftover bytes together with the length, then folds the four words
 * into one. The tail carries over between writes, so the hash does not depend on how the input was
 * cut up.
 */
#include "core/src/util/siphash.h"

#include <fmt/format.h>

namespace tervo {
namespace {

// Needs b in 1..63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

void compress(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3, std::uint64_t m) {
  v3 ^= m;
  sip_round(v0, v1, v2, v3);  // c = 1
  v0 ^= m;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    // Earlier bytes take the lower bits: 01 then 02 make 0x0201.
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(v0_, v1_, v2_, v3_, tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  unsigned char bytes[8];
  // Shifting, not copying memory, gives the same bytes on any host byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, sizeof bytes);
}

std::uint64_t SipHasher13::finish() const {
  // Works on copies, so writing can go on afterwards.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes, which leaves the top byte free for the length modulo 256.
  const std::uint64_t last = tail_ | ((length_ & 0xff) << 56);
  compress(v0, v1, v2, v3, last);
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);  // d = 3
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace tervo
