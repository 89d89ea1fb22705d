// SipHash with one compression round per 8-byte block and three finalisation
// rounds (SipHash-1-3), as published, fed incrementally. The save token of
// the paste stack uses it with the key (0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tervo {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(const void* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u8(std::uint8_t byte) { write(&byte, 1); }
  // Eight bytes, little-endian.
  void write_u64_le(std::uint64_t value);
  void write_i64_le(std::int64_t value) { write_u64_le(static_cast<std::uint64_t>(value)); }

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // bytes not yet forming a whole block, little-endian
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t length_ = 0;  // total bytes written
};

// Exactly 16 lowercase hexadecimal digits, zero-padded on the left.
std::string hex16(std::uint64_t value);

}  // namespace tervo
