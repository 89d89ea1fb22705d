/*
 * Classifies the sequence at one byte position, and lets the validity check and the repairing copy
 * walk a text by that step. Both move on by the length it returns; on a bad sequence the check
 * stops, while the copy skips the reported bad bytes.
 */
#include "core/src/util/utf8.h"

#include <cstddef>

namespace tervo::utf8 {

std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  bad = 1;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads without a bounds check, so i must be below the size.
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The second byte's range is narrowed here and below to shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b(i + k) < min || b(i + k) > max) return 0;
    // For E2 82 41 this reaches 2 before 41 fails, so the copy writes one U+FFFD and resumes at
    // 41.
    bad = k + 1;
  }
  return n;
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tervo::utf8
