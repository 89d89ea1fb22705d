#include "engine/src/actions/replace_em_dashes.h"

#include <optional>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::replace_em_dashes {

using namespace text_local;

namespace {

constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view BAR = "\u2015";

// Horizontal whitespace; line breaks never occur inside a line.
bool is_w(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F;
}

bool is_dash(char32_t c) { return c == 0x2014 || c == 0x2015; }

bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

// Characters after which a quote opens.
bool opens_after(char32_t c) {
  return c == U'(' || c == U'[' || c == U'{' || c == 0xA1 || c == 0xAB || c == 0xBF || c == 0x201A || c == 0x201E ||
         c == 0x2039;
}

// Characters before which a quote closes.
bool closes_before(char32_t c) {
  switch (c) {
    case U'!':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case 0xBB:
    case 0x2026:
    case 0x203A:
    case 0x205F:
      return true;
    default:
      return false;
  }
}

// out[p], already written on this line, opens something.
bool is_opening_mark(const std::vector<char32_t>& out, std::size_t p) {
  const char32_t c = out[p];
  if (opens_after(c)) return true;
  if (!is_quote(c)) return false;
  return p == 0 || is_w(out[p - 1]) || opens_after(out[p - 1]);
}

// line[d], still to come, closes something.
bool is_closing_mark(const std::vector<char32_t>& line, std::size_t d) {
  const char32_t c = line[d];
  if (closes_before(c)) return true;
  if (!is_quote(c)) return false;
  return d + 1 == line.size() || is_w(line[d + 1]) || closes_before(line[d + 1]);
}

// Rebuilds one line (without its ending) and adds its replacements to `count`.
// Characters that stay are copied as their original bytes.
std::string rebuild_line(std::string_view body, bool last_line, std::size_t& count) {
  struct Char {
    char32_t c;
    std::string_view bytes;
  };
  std::vector<Char> line;
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(body, i);
    line.push_back({c, body.substr(start, i - start)});
  }
  const std::size_t n = line.size();
  std::vector<char32_t> out;  // the characters written so far, for the spacing rules
  std::string text;
  text.reserve(body.size() + 8);
  const auto write = [&](const Char& ch) {
    out.push_back(ch.c);
    text += ch.bytes;
  };
  const auto write_ascii = [&](char c, std::size_t times) {
    out.insert(out.end(), times, static_cast<char32_t>(c));
    text.append(times, c);
  };
  std::vector<char32_t> chars;
  chars.reserve(n);
  for (const Char& ch : line) chars.push_back(ch.c);

  bool at_start = true;
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = line[i].c;
    if (is_w(c)) {
      if (at_start) {
        write(line[i++]);
        continue;
      }
      std::size_t j = i;
      while (j < n && is_w(line[j].c)) ++j;
      if (j == n || !is_dash(line[j].c)) {
        for (std::size_t q = i; q < j; ++q) write(line[q]);
      }
      i = j;
      continue;
    }
    if (!is_dash(c)) {
      write(line[i++]);
      at_start = false;
      continue;
    }
    std::size_t j = i;
    while (j < n && is_dash(line[j].c)) ++j;
    const std::size_t dashes = j - i;
    std::size_t k = j;
    while (k < n && is_w(line[k].c)) ++k;
    const bool more = k < n;  // something other than white space follows, at k

    std::optional<std::size_t> p;
    for (std::size_t q = out.size(); q > 0; --q) {
      if (!is_w(out[q - 1])) {
        p = q - 1;
        break;
      }
    }
    if (p && !is_opening_mark(out, *p) && !(!out.empty() && out.back() == U' ')) write_ascii(' ', 1);
    write_ascii('-', dashes);
    count += dashes;
    at_start = false;
    if (more && !is_closing_mark(chars, k)) {
      write_ascii(' ', 1);
      i = k;
      continue;
    }
    if (!more) {
      const std::size_t s = k - j;
      bool plain = true;
      for (std::size_t q = j; q < k; ++q) plain = plain && line[q].c == U' ';
      if (!last_line && s >= 2 && plain) write_ascii(' ', s);
    }
    i = k;
  }
  return text;
}

}  // namespace

std::vector<ActionExample> ReplaceEmDashesAction::examples() const {
  return {example(kInfo, "Fast \u2014 and cheap \u2014 to run", "Fast - and cheap - to run")};
}

std::vector<ProviderActionDraft> ReplaceEmDashesAction::suggest(const ActionInput& input) const {
  if (input.text.find(EM_DASH) == std::string_view::npos && input.text.find(BAR) == std::string_view::npos) {
    return {};
  }
  return one_draft("replace-em-dashes", "Replace em dashes with -", 49, true);
}

std::expected<TransformOutput, std::string> ReplaceEmDashesAction::transform(std::string_view,
                                                                             const ActionInput& input) const {
  const std::string_view text = input.text;
  if (text.find(EM_DASH) == std::string_view::npos && text.find(BAR) == std::string_view::npos) {
    return unchanged(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    std::string_view ending;
    if (line.ends_with("\r\n")) {
      ending = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
      ending = line.substr(line.size() - 1);
    }
    line.remove_suffix(ending.size());
    const bool last_line = end == text.size();
    if (line.find(EM_DASH) == std::string_view::npos && line.find(BAR) == std::string_view::npos) {
      out += line;
    } else {
      out += rebuild_line(line, last_line, count);
    }
    out += ending;
    start = end;
  }
  std::string note = count == 1 ? std::string("Replaced 1 em dash with a hyphen")
                                : fmt::format("Replaced {} em dashes with hyphens", count);
  return with_note(std::move(out), std::move(note));
}

}  // namespace tervo::engine::actions::replace_em_dashes
