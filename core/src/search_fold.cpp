#include "core/src/search_fold.h"

#include "core/src/utf8.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tervo::search_fold {
namespace {

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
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

// Length of the run of ASCII bytes at the start of [p, p + n).
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes one character of valid UTF-8 at p (n bytes available); gives its
// length.
std::size_t decode(const unsigned char* p, std::size_t n, char32_t& c) {
  const unsigned char b = p[0];
  if (b < 0x80 || n < 2) {
    c = b;
    return 1;
  }
  if (b < 0xE0) {
    c = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b < 0xF0 || n < 4) {
    c = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (n > 2 ? (p[2] & 0x3F) : 0);
    return n < 3 ? n : 3;
  }
  c = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return 4;
}

// The haystack as valid UTF-8: itself when it already is, else a lossy copy.
std::string_view valid_view(std::string_view text, std::string& storage) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t ascii = ascii_run(p, text.size());
  if (ascii == text.size() || utf8::is_valid(text.substr(ascii))) return text;
  storage = utf8::lossy(text);
  return storage;
}

// The search behind tervo_contains, with a work buffer the caller keeps.
bool contains_in(std::string_view haystack, std::string_view needle, std::string& buf) {
  if (needle.empty()) return true;
  std::string lossy;
  const std::string_view hay = valid_view(haystack, lossy);
  const auto* p = reinterpret_cast<const unsigned char*>(hay.data());
  const std::size_t keep = needle.size() - 1;
  buf.clear();
  buf.reserve(std::min(hay.size(), kFoldChunk) + keep);
  std::size_t pos = 0;
  while (pos < hay.size()) {
    std::size_t end = std::min(pos + kFoldChunk, hay.size());
    if (end < hay.size()) {
      // Never cut a character: end the chunk where the straddling one starts.
      while (end > pos && (p[end] & 0xC0) == 0x80) --end;
    }
    fold_append(hay.substr(pos, end - pos), buf);
    pos = end;
    if (buf.size() >= needle.size() && ::memmem(buf.data(), buf.size(), needle.data(), needle.size()) != nullptr) {
      return true;
    }
    if (buf.size() > keep) buf.erase(0, buf.size() - keep);
  }
  return false;
}

std::string_view text_arg(sqlite3_value* v) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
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
  if (c == 0x03C2) {
    out.append("\xCF\x83");
    return;
  }
  if (c < 0xC0) {
    append_utf8(c >= 'A' && c <= 'Z' ? c + 0x20 : c, out);
    return;
  }
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(c, out);
    return;
  }
  // The full lowercase of the character alone: with no neighbours, no
  // context rule applies, and the root locale has no language rules.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n <= 0 || n > 8) {
    append_utf8(c, out);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 m;
    U16_NEXT(dst, i, n, m);
    append_utf8(static_cast<char32_t>(m), out);
  }
}

void fold_append(std::string_view text, std::string& out) {
  const auto& table = two_byte_table();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = ascii_run(p + i, n - i);
    if (run > 0) {
      const std::size_t at = out.size();
      out.resize(at + run);
      auto* dst = reinterpret_cast<unsigned char*>(out.data()) + at;
      const unsigned char* src = p + i;
      for (std::size_t k = 0; k < run; ++k) dst[k] = ascii_lower(src[k]);
      i += run;
      if (i >= n) break;
    }
    const unsigned char b = p[i];
    if ((b & 0xE0) == 0xC0 && i + 1 < n) {
      const char32_t c = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      if (c >= 0x80) {
        const TwoByteEntry& e = table[c - 0x80];
        if (e.flag) {
          out.append(e.bytes, 2);
          i += 2;
          continue;
        }
      }
    }
    char32_t c;
    const std::size_t len = decode(p + i, n - i, c);
    push_folded(c, out);
    i += len;
  }
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  fold_append(text, out);
  return out;
}

std::string fold_lossy(std::string_view text) {
  std::string storage;
  return fold(valid_view(text, storage));
}

bool folded_contains(std::string_view haystack, std::string_view needle) {
  std::string buf;
  return contains_in(haystack, needle, buf);
}

sqlite::Result<void> register_functions(sqlite::Connection& conn) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function_v2(conn.handle(), "tervo_fold", 1, flags, nullptr, sql_fold, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  if (sqlite3_create_function_v2(conn.handle(), "tervo_contains", 2, flags, nullptr, sql_contains, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  return {};
}

}  // namespace tervo::search_fold
