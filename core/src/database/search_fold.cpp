#include "core/src/database/search_fold.h"

#include <sqlite3.h>

#include "core/src/util/utf8.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tervo::search_fold {
namespace {

char* put_utf8(char32_t c, char* o) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// Writes the fold of one character at o (room for 12 bytes) and gives the
// end. No character's fold is longer than one and a half times its UTF-8
// form (U+0130 and U+023A: two bytes to three), never more than 12 bytes.
char* put_folded(char32_t c, char* o) {
  if (c == 0x03C2) {
    *o++ = static_cast<char>(0xCF);
    *o++ = static_cast<char>(0x83);
    return o;
  }
  if (c < 0xC0) return put_utf8(c >= 'A' && c <= 'Z' ? c + 0x20 : c, o);
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) return put_utf8(c, o);
  // The full lowercase of the character alone: with no neighbours, no
  // context rule applies, and the root locale has no language rules.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n <= 0 || n > 3) return put_utf8(c, o);
  for (int32_t i = 0; i < n;) {
    UChar32 m;
    U16_NEXT(dst, i, n, m);
    o = put_utf8(static_cast<char32_t>(m), o);
  }
  return o;
}

// The fold of every two-byte character U+0080..U+07FF whose fold is again
// exactly two bytes; built once from push_folded so both paths agree.
struct TwoByteEntry {
  std::uint8_t flag = 0;
  char bytes[2] = {0, 0};
};
using TwoByteTable = std::array<TwoByteEntry, 0x800 - 0x80>;

const TwoByteTable& two_byte_table() {
  static const TwoByteTable table = [] {
    TwoByteTable t{};
    std::string buf;
    for (char32_t c = 0x80; c < 0x800; ++c) {
      buf.clear();
      push_folded(c, buf);
      if (buf.size() == 2) t[c - 0x80] = TwoByteEntry{1, {buf[0], buf[1]}};
    }
    return t;
  }();
  return table;
}

inline unsigned char ascii_lower(unsigned char b) {
  // b is A..Z exactly when b + 191 (mod 256) <= 25.
  return b | (static_cast<unsigned char>(b + 191) <= 25 ? 0x20 : 0x00);
}

char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

// Appends the fold of `text`. With `Check`, stops and gives false at the
// first ill-formed sequence (what was appended is then unspecified);
// without it, the text must be valid UTF-8.
template <bool Check>
bool fold_into(std::string_view text, std::string& out) {
  const auto& table = two_byte_table();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t at = out.size();
  bool ok = true;
  // Room for the longest fold (one and a half times the input) and for the
  // whole 16-byte blocks written ahead of the characters kept.
  out.resize_and_overwrite(at + n + n / 2 + 16, [&](char* base, std::size_t) {
    char* o = base + at;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i shift = _mm_set1_epi8(0x3F);           // 'A' + 0x3F = 0x80, the smallest signed byte
    const __m128i upper_end = _mm_set1_epi8(-128 + 26);  // 'Z' + 0x3F + 1
    const __m128i bit = _mm_set1_epi8(0x20);
#endif
    while (i < n) {
#if defined(__SSE2__)
      if (i + 16 <= n) {
        // Lowercase 16 bytes at once and keep those before the first
        // non-ASCII one.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), upper_end);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(v, _mm_and_si128(upper, bit)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask == 0) {
          i += 16;
          o += 16;
          continue;
        }
        const unsigned ascii = static_cast<unsigned>(__builtin_ctz(mask));
        i += ascii;
        o += ascii;
      }
#endif
      const unsigned char b = p[i];
      if (b < 0x80) {
        *o++ = static_cast<char>(ascii_lower(b));
        ++i;
        continue;
      }
      std::size_t len;
      if constexpr (Check) {
        std::size_t bad;
        len = utf8::sequence_length(text, i, bad);
        if (len == 0) {
          ok = false;
          return static_cast<std::size_t>(o - base);
        }
      } else {
        len = std::min<std::size_t>(b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4, n - i);
      }
      if (len == 2) {
        const TwoByteEntry& e = table[decode(p + i, 2) - 0x80];
        if (e.flag) {
          *o++ = e.bytes[0];
          *o++ = e.bytes[1];
          i += 2;
          continue;
        }
      }
      o = put_folded(decode(p + i, len), o);
      i += len;
    }
    return static_cast<std::size_t>(o - base);
  });
  return ok;
}

// Whether `needle` (two bytes or more) occurs in `hay`. Sixteen places are
// tested at once on their first and last bytes, and only the places where
// both agree are compared whole: far faster than memmem on the short terms
// a user types, which have too few bytes for memmem's skip tables to help.
bool has_bytes(const char* hay, std::size_t hay_len, const char* needle, std::size_t len) {
  if (len > hay_len) return false;
  if (len == 1) return std::memchr(hay, needle[0], hay_len) != nullptr;
  const std::size_t last_start = hay_len - len;  // the last place the needle can start
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[len - 1]);
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + len - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(hay + i + bit + 1, needle + 1, len - 2) == 0) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last_start; ++i) {
    if (hay[i] == needle[0] && hay[i + len - 1] == needle[len - 1] &&
        std::memcmp(hay + i + 1, needle + 1, len - 2) == 0) {
      return true;
    }
  }
  return false;
}

// The search behind tervo_contains, with a work buffer the caller keeps.
bool contains_in(std::string_view hay, std::string_view needle, std::string& buf) {
  if (needle.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(hay.data());
  const std::size_t keep = needle.size() - 1;
  buf.clear();
  buf.reserve(std::min(hay.size(), kFoldChunk) * 3 / 2 + 12 + keep);
  std::size_t pos = 0;
  while (pos < hay.size()) {
    std::size_t end = std::min(pos + kFoldChunk, hay.size());
    if (end < hay.size()) {
      // Never cut a character: end the chunk where the straddling one starts.
      while (end > pos && (p[end] & 0xC0) == 0x80) --end;
      if (end == pos) end = std::min(pos + kFoldChunk, hay.size());
    }
    if (!fold_into<true>(hay.substr(pos, end - pos), buf)) {
      // An ill-formed sequence: search the text read with U+FFFD instead.
      const std::string lossy = utf8::lossy(hay);
      return contains_in(lossy, needle, buf);
    }
    pos = end;
    if (has_bytes(buf.data(), buf.size(), needle.data(), needle.size())) {
      return true;
    }
    if (buf.size() > keep) buf.erase(0, buf.size() - keep);
  }
  return false;
}

// The bytes of a TEXT value as stored (UTF-8 databases only), without the
// copy that asking for a terminated string would make.
std::string_view text_arg(sqlite3_value* v) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
  const int size = sqlite3_value_bytes(v);
  return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string folded = fold_lossy(text_arg(argv[0]));
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The needle of one statement run, kept as SQLite auxiliary data of
// argument 1 while the argument stays the same; also holds the work buffer.
struct Searcher {
  bool has_needle = false;
  std::string needle;
  std::string buf;
};

void free_searcher(void* p) { delete static_cast<Searcher*>(p); }

void sql_contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* searcher = static_cast<Searcher*>(sqlite3_get_auxdata(ctx, 1));
  std::unique_ptr<Searcher> fresh;
  if (searcher == nullptr) {
    fresh = std::make_unique<Searcher>();
    if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
      fresh->has_needle = true;
      fresh->needle = std::string(text_arg(argv[1]));
    }
    searcher = fresh.get();
  }
  int result = 0;
  if (searcher->has_needle && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    result = contains_in(text_arg(argv[0]), searcher->needle, searcher->buf) ? 1 : 0;
  }
  // SQLite may free the searcher at once; it is not touched after this.
  if (fresh) sqlite3_set_auxdata(ctx, 1, fresh.release(), free_searcher);
  sqlite3_result_int(ctx, result);
}

}  // namespace

void push_folded(char32_t c, std::string& out) {
  char buf[12];
  out.append(buf, static_cast<std::size_t>(put_folded(c, buf) - buf));
}

void fold_append(std::string_view text, std::string& out) { fold_into<false>(text, out); }

std::string fold(std::string_view text) {
  std::string out;
  fold_append(text, out);
  return out;
}

std::string fold_lossy(std::string_view text) {
  std::string out;
  if (fold_into<true>(text, out)) return out;
  out.clear();
  fold_append(utf8::lossy(text), out);
  return out;
}

bool folded_contains(std::string_view haystack, std::string_view needle) {
  std::string buf;
  return contains_in(haystack, needle, buf);
}

sqlite::Result<void> register_functions(sqlite::Connection& conn) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function_v2(conn.handle(), "tervo_fold", 1, flags, nullptr, sql_fold, nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  if (sqlite3_create_function_v2(conn.handle(), "tervo_contains", 2, flags, nullptr, sql_contains, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  return {};
}

}  // namespace tervo::search_fold
