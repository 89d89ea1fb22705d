/*
 * Rewrites a Rust regular expression into PCRE2 syntax in one pass from left to right, appending
 * output as it reads. Translator::parse dispatches on the next character, and the current flags
 * decide which spelling is written. Groups push the outer flags on a stack and restore them at
 * ")". Classes and class escapes first build a CharSet, whose emit() yields a bracket class or
 * look-arounds around one character. Syntax errors are thrown as SyntaxError and leave run() as
 * text with a byte offset into the Rust pattern.
 */
#include "engine/src/core/regex_translate.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/hex.h"

namespace tervo::engine {

namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// ---------------------------------------------------------------------------
// UTF-8

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;  // 0: not a valid UTF-8 sequence
};

// Decodes the character at byte i, which must be below s.size(), since the first byte is read
// unchecked. Truncated, overlong and surrogate sequences give length 0.
Decoded decode_utf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return {};
  // The mask keeps the payload bits of the first byte: 1F, 0F or 07 for lengths 2, 3 and 4. For C3
  // A9 that is 3, and the loop makes it 3 << 6 | 29 = E9.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Smallest code point that needs each length. C0 80 decodes to 0, below 80 for length 2, and is
  // refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A code point as a PCRE2 literal, valid inside and outside classes.
std::string cp_escape(char32_t c) {
  // Letters and digits must stay bare, since a backslash could turn them into an escape such as
  // \d.
  if (is_ascii_alnum(c)) return std::string(1, static_cast<char>(c));
  // Punctuation is escaped whether it needs it or not: "]" becomes "\]". Space, controls and
  // non-ASCII fall through to the hexadecimal form, so U+00E9 becomes \x{E9}.
  if (c > 0x20 && c < 0x7F) return std::string{'\\', static_cast<char>(c)};
  return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

// ---------------------------------------------------------------------------
// Character sets
//
// Rust's word characters: Alphabetic, marks, decimal digits, connector
// punctuation and the join controls. PCRE2's own \w (letters, numbers and
// "_") differs, so \w and \b are spelled out with this class.
constexpr std::string_view kWordFrags = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
// These strings are class contents without brackets, so they can be wrapped in [...] or [^...] as
// needed.
constexpr std::string_view kAsciiWordFrags = "0-9A-Za-z_";

// \b (or \B when negated) over the word class `frags`. Case folding must not
// widen the class, hence (?-i:.
std::string boundary(std::string_view frags, bool negated) {
  // A boundary has a word character on exactly one side; the negated form has one on both sides or
  // on neither. At the ends of the text the negative look-arounds hold, so \b matches at offset 0
  // only before a word character.
  const std::string w = fmt::format("[{}]", frags);
  return negated ? fmt::format("(?-i:(?<={0})(?={0})|(?<!{0})(?!{0}))", w)
                 : fmt::format("(?-i:(?<={0})(?!{0})|(?<!{0})(?={0}))", w);
}

// \b{start}, \b{end}, \b{start-half}, \b{end-half}; empty for other names.
std::string boundary_variant(std::string_view frags, std::string_view kind) {
  // The half forms test one side only. An empty result tells escape() that the name is unknown.
  const std::string w = fmt::format("[{}]", frags);
  if (kind == "start") return fmt::format("(?-i:(?<!{0})(?={0}))", w);
  if (kind == "end") return fmt::format("(?-i:(?<={0})(?!{0}))", w);
  if (kind == "start-half") return fmt::format("(?-i:(?<!{0}))", w);
  if (kind == "end-half") return fmt::format("(?-i:(?!{0}))", w);
  return {};
}

// A set of characters as Rust's class syntax builds it. Leaves hold PCRE2
// class contents; the operators become look-arounds in front of a
// one-character match, since PCRE2 10.42 has no class set operations.
struct CharSet {
  enum class Kind { Frags, Not, Union, Inter, Diff, SymDiff };
  Kind kind = Kind::Frags;
  std::string frags;
  std::vector<CharSet> kids;

  static CharSet of(std::string frags) { return CharSet{Kind::Frags, std::move(frags), {}}; }
  // A double negation is undone, so [^\W] becomes the plain word class again without look-arounds.
  static CharSet negate(CharSet s) {
    if (s.kind == Kind::Not) return std::move(s.kids[0]);
    CharSet n{Kind::Not, {}, {}};
    n.kids.push_back(std::move(s));
    return n;
  }
  static CharSet binary(Kind k, CharSet a, CharSet b) {
    CharSet n{k, {}, {}};
    n.kids.push_back(std::move(a));
    n.kids.push_back(std::move(b));
    return n;
  }
  void add(CharSet s) {  // union, on a Frags or Union node
    if (kind == Kind::Frags && frags.empty()) {
      *this = std::move(s);
      return;
    }
    if (s.kind == Kind::Frags && kind == Kind::Frags) {
      frags += s.frags;
      return;
    }
    if (kind == Kind::Frags) {
      CharSet self = std::move(*this);
      *this = CharSet{Kind::Union, {}, {}};
      kids.push_back(std::move(self));
    }
    if (s.kind == Kind::Frags && !kids.empty() && kids[0].kind == Kind::Frags) {
      kids[0].frags += s.frags;
    } else {
      kids.push_back(std::move(s));
    }
  }

  // A PCRE2 expression matching one character of the set.
  std::string emit() const {
    switch (kind) {
      case Kind::Frags:
        // An empty set must never match. It cannot be written "[]", because PCRE2 would read the
        // "]" as a member of the class.
        return frags.empty() ? "(?!)" : fmt::format("[{}]", frags);
      case Kind::Not: {
        const CharSet& k = kids[0];
        // The complement of nothing is any character, newline included, whatever the surrounding s
        // flag says.
        if (k.kind == Kind::Frags) return k.frags.empty() ? "(?s:.)" : fmt::format("[^{}]", k.frags);
        return fmt::format("(?:(?!{})(?s:.))", k.emit());
      }
      case Kind::Union: {
        std::string out = "(?:";
        for (std::size_t i = 0; i < kids.size(); ++i) {
          if (i) out += '|';
          out += kids[i].emit();
        }
        out += ')';
        return out;
      }
      case Kind::Inter:
        // [a-z&&[aeiou]] becomes (?:(?=[a-z])[aeiou]).
        return fmt::format("(?:(?={}){})", kids[0].emit(), kids[1].emit());
      case Kind::Diff:
        // The right operand is refused first, then the left one is matched: [a-z--[aeiou]] becomes
        // (?:(?![aeiou])[a-z]).
        return fmt::format("(?:(?!{}){})", kids[1].emit(), kids[0].emit());
      case Kind::SymDiff: {
        std::string a = kids[0].emit(), b = kids[1].emit();
        return fmt::format("(?:(?!{1}){0}|(?!{0}){1})", a, b);
      }
    }
    return "(?!)";
  }
};

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Writes the ranges, or their complement over all code points, as class contents. The digits
// negated leave 0 to 2F and 3A to 10FFFF.
std::string ranges_frags(const Ranges& ranges, bool negated) {
  Ranges rs = ranges;
  if (negated) {
    Ranges comp;
    char32_t next = 0;
    for (auto [lo, hi] : ranges) {  // ranges are sorted and disjoint
      if (lo > next) comp.emplace_back(next, lo - 1);
      // The first code point not yet covered. Ranges out of order or overlapping would break the
      // complement, so rows in posix_class must stay sorted.
      next = hi + 1;
    }
    if (next <= 0x10FFFF) comp.emplace_back(next, 0x10FFFF);
    rs = std::move(comp);
  }
  std::string out;
  for (auto [lo, hi] : rs) {
    out += cp_escape(lo);
    if (hi != lo) {
      out += '-';
      out += cp_escape(hi);
    }
  }
  return out;
}

// Null for an unknown name. class_escape dereferences the "space" and "word" rows without a test,
// so they must remain in the table.
const Ranges* posix_class(std::string_view name) {
  static const std::pair<std::string_view, Ranges> kTable[] = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0x00, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0x00, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const auto& [n, r] : kTable)
    if (n == name) return &r;
  return nullptr;
}

// Loose property-name matching: case, spaces, "_" and "-" are ignored.
std::string loose(std::string_view name) {
  // "Uppercase_Letter" becomes "uppercaseletter"; keys in the general_category table must be
  // written in that reduced form.
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// General category long names, which PCRE2 10.42 only knows abbreviated.
std::string_view general_category(std::string_view loose_name) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"letter", "L"},
      {"casedletter", "L&"},
      {"lc", "L&"},
      {"uppercaseletter", "Lu"},
      {"lowercaseletter", "Ll"},
      {"titlecaseletter", "Lt"},
      {"modifierletter", "Lm"},
      {"otherletter", "Lo"},
      {"mark", "M"},
      {"combiningmark", "M"},
      {"nonspacingmark", "Mn"},
      {"spacingmark", "Mc"},
      {"enclosingmark", "Me"},
      {"number", "N"},
      {"decimalnumber", "Nd"},
      {"digit", "Nd"},
      {"letternumber", "Nl"},
      {"othernumber", "No"},
      {"punctuation", "P"},
      {"punct", "P"},
      {"connectorpunctuation", "Pc"},
      {"dashpunctuation", "Pd"},
      {"openpunctuation", "Ps"},
      {"closepunctuation", "Pe"},
      {"initialpunctuation", "Pi"},
      {"finalpunctuation", "Pf"},
      {"otherpunctuation", "Po"},
      {"symbol", "S"},
      {"mathsymbol", "Sm"},
      {"currencysymbol", "Sc"},
      {"modifiersymbol", "Sk"},
      {"othersymbol", "So"},
      {"separator", "Z"},
      {"spaceseparator", "Zs"},
      {"lineseparator", "Zl"},
      {"paragraphseparator", "Zp"},
      {"other", "C"},
      {"control", "Cc"},
      {"cntrl", "Cc"},
      {"format", "Cf"},
      {"surrogate", "Cs"},
      {"privateuse", "Co"},
      {"unassigned", "Cn"},
  };
  for (const auto& [n, abbr] : kTable)
    if (n == loose_name) return abbr;
  // Empty means the name is not in the table; property() then passes the original name on, and
  // PCRE2 decides whether it exists.
  return {};
}

// ---------------------------------------------------------------------------
// Translator: Rust regex syntax in, PCRE2 syntax out.

struct SyntaxError {
  std::string message;
  std::size_t offset;
};

struct Flags {
  // u, x and R are carried out by the translator alone, while i, m, s and U are also written to
  // the output for PCRE2 to apply.
  bool i = false, m = false, s = false, U = false, u = true, x = false, R = false;
};

class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  std::expected<RegexTranslation, std::string> run() {
    try {
      parse();
    } catch (const SyntaxError& e) {
      return std::unexpected(fmt::format("{} at offset {}", e.message, e.offset));
    }
    // Moves the result out, so a Translator serves for one run.
    return std::move(result_);
  }

 private:
  struct Open {
    // Flags in force before the group, taken before its own flags are read.
    Flags saved;
    // Output position of the group's opening parenthesis.
    std::size_t out_start;
    // Position of "(" in the Rust pattern, for the error about an unclosed group.
    std::size_t offset;
  };

  [[noreturn]] void fail(std::string message, std::size_t at) const { throw SyntaxError{std::move(message), at}; }
  [[noreturn]] void fail(std::string message) const { fail(std::move(message), pos_); }

  bool eof() const { return pos_ >= p_.size(); }
  // Past the end this gives NUL, which is no syntax character, so most tests need no separate end
  // check. A NUL in the pattern looks the same, which is why loops ask eof().
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  bool at(std::string_view s) const { return p_.substr(pos_).starts_with(s); }

  // Decodes without advancing; the caller adds the length to pos_. Call it only when eof() is
  // false.
  Decoded next_char() const {
    Decoded d = decode_utf8(p_, pos_);
    if (d.len == 0) fail("invalid UTF-8 in pattern");
    return d;
  }

  // Verbose mode: white space and "#" comments between tokens are ignored.
  void skip_space() {
    if (!flags_.x) return;
    while (!eof()) {
      if (peek() == '#') {
        while (!eof() && peek() != '\n') ++pos_;
        continue;
      }
      Decoded d = next_char();
      if (!is_white_space(d.cp)) return;
      pos_ += d.len;
    }
  }

  std::string& out() { return result_.pattern; }

  // Appends one item that a repetition may follow and notes where it starts in the output, since
  // repetition() may have to wrap it.
  void atom(std::string_view text, bool zero_width = false) {
    last_atom_ = out().size();
    out() += text;
    can_repeat_ = true;
    zero_width_ = zero_width;
  }

  void parse() {
    while (true) {
      // Runs before every token, so in verbose mode "a +" still repeats the "a": can_repeat_
      // survives the skipped space.
      skip_space();
      if (eof()) break;
      char c = peek();
      switch (c) {
        case '(':
          open_group();
          break;
        case ')':
          close_group();
          break;
        case '|':
          ++pos_;
          out() += '|';
          // Nothing precedes an operator at the start of an alternative, so "a|*" is refused.
          can_repeat_ = false;
          break;
        case '[': {
          ++pos_;
          atom(parse_class().emit());
          break;
        }
        case '.':
          ++pos_;
          // With R and without s the dot must exclude "\r" as well. Otherwise PCRE2's own dot
          // serves, since the s flag is in the output.
          atom(flags_.R && !flags_.s ? "[^\\r\\n]" : ".");
          break;
        case '^':
          ++pos_;
          // A "\r" starts a new line only if no "\n" follows, so there is no line start inside
          // "\r\n": in "a\r\nb" this matches at 0 and 3.
          atom(flags_.m && flags_.R ? "(?:\\A|(?<=\\n)|(?<=\\r)(?!\\n))" : "^", true);
          break;
        case '$':
          ++pos_;
          // The mirror image: in "a\r\nb" it matches at 1, before the pair, and at 4, the end, but
          // not at 2.
          atom(flags_.m && flags_.R ? "(?:(?=\\r)|(?<!\\r)(?=\\n)|\\z)" : "$", true);
          break;
        case '*':
        case '+':
        case '?':
        case '{':
          repetition();
          break;
        case '\\':
          escape();
          break;
        default: {
          Decoded d = next_char();
          // The whole character is copied as one item, so a following operator repeats all of its
          // bytes together.
          atom(p_.substr(pos_, d.len));
          pos_ += d.len;
        }
      }
    }
    // Reports the innermost group that is still open.
    if (!open_.empty()) fail("unclosed group", open_.back().offset);
  }

  void open_group() {
    const std::size_t start = pos_;
    ++pos_;
    // Taken before any flag or output of the group, because ")" must bring back the outer state.
    Open frame{flags_, out().size(), start};
    if (peek() != '?') {
      open_.push_back(frame);
      out() += '(';
      // Counted at the opening parenthesis, in both capturing branches, as PCRE2 numbers its
      // groups.
      ++result_.groups;
      can_repeat_ = false;
      return;
    }
    ++pos_;
    // "?<=" and "?<!" are look-behind and are left out here; they reach the flag loop, which
    // refuses the "<".
    if (at("P<") || (peek() == '<' && peek(1) != '=' && peek(1) != '!')) {
      pos_ += peek() == 'P' ? 2 : 1;
      std::string name = group_name();
      for (const auto& [n, i] : result_.names)
        if (n == name) fail("duplicate capture group name", start);
      // The name is recorded with the count before this group is added, and the output gets a
      // plain "(". Names PCRE2 would refuse, such as "a.b", can therefore be used.
      result_.names.emplace_back(name, result_.groups);
      open_.push_back(frame);
      out() += '(';
      ++result_.groups;
      can_repeat_ = false;
      return;
    }
    // Flags: (?flags) or (?flags:...); (?:...) has none.
    std::string on, off;
    bool negate = false, any = false;
    while (!eof() && peek() != ':' && peek() != ')') {
      char f = peek();
      if (f == '-') {
        // One "-" turns off all flags after it: (?i-s) sets i and clears s.
        if (negate) fail("repeated negation in flags");
        negate = true;
      } else {
        bool* flag = nullptr;
        switch (f) {
          case 'i':
            flag = &flags_.i;
            break;
          case 'm':
            flag = &flags_.m;
            break;
          case 's':
            flag = &flags_.s;
            break;
          case 'U':
            flag = &flags_.U;
            break;
          case 'u':
            flag = &flags_.u;
            break;
          case 'x':
            flag = &flags_.x;
            break;
          case 'R':
            flag = &flags_.R;
            break;
          default:
            fail("unsupported group syntax (look-around and the like are not supported)");
        }
        *flag = !negate;
        any = true;
        // u, x and R are left out: their effect is already in the translated text, and white space
        // skipped under x never reaches PCRE2.
        if (f == 'i' || f == 'm' || f == 's' || f == 'U') (negate ? off : on) += f;
      }
      ++pos_;
    }
    if (eof()) fail("unclosed group", start);
    if (negate && !any) fail("flag negation without a flag");
    const std::string pcre_flags = off.empty() ? on : fmt::format("{}-{}", on, off);
    // The form without ":" pushes no frame, so the change lasts until the enclosing group closes
    // and restores its saved flags. PCRE2 gives an inline flag group the same scope.
    if (peek() == ')') {
      if (!any) fail("empty flag group", start);
      ++pos_;
      // Flags that the translator handles alone, as in (?x), leave no output.
      if (!pcre_flags.empty()) out() += fmt::format("(?{})", pcre_flags);
      can_repeat_ = false;
      return;
    }
    ++pos_;  // ':'
    open_.push_back(frame);
    // Gives "(?:", "(?i:" or "(?i-s:"; a group with only u, x or R becomes a plain "(?:".
    out() += fmt::format("(?{}:", pcre_flags);
    can_repeat_ = false;
  }

  // Reads a name from just after "<" and steps over the ">". Dots and brackets are allowed after
  // the first character, digits too, and any non-ASCII character is accepted.
  std::string group_name() {
    const std::size_t start = pos_;
    while (!eof() && peek() != '>') {
      Decoded d = next_char();
      bool ok = d.cp == '_' || is_ascii_alnum(d.cp) || d.cp >= 0x80 ||
                ((d.cp == '.' || d.cp == '[' || d.cp == ']') && pos_ > start);
      if (!ok || (pos_ == start && d.cp >= '0' && d.cp <= '9')) fail("invalid capture group name");
      pos_ += d.len;
    }
    if (eof()) fail("unclosed capture group name", start);
    if (pos_ == start) fail("empty capture group name", start);
    std::string name(p_.substr(start, pos_ - start));
    ++pos_;  // '>'
    return name;
  }

  void close_group() {
    if (open_.empty()) fail("unopened group");
    Open frame = open_.back();
    open_.pop_back();
    ++pos_;
    flags_ = frame.saved;
    out() += ')';
    last_atom_ = frame.out_start;
    can_repeat_ = true;
    // False even for "(^)", because PCRE2 can repeat a group whatever it contains.
    zero_width_ = false;
  }

  void repetition() {
    const std::size_t start = pos_;
    if (!can_repeat_) fail("repetition operator missing expression");
    std::string q;
    char c = peek();
    if (c == '{') {
      ++pos_;
      skip_space();
      // With no comma `hi` keeps this value. The count is written afresh without spaces, so a
      // verbose "{ 2 , 5 }" comes out as "{2,5}".
      std::size_t lo = decimal(), hi = lo;
      bool open_ended = false, has_comma = false;
      skip_space();
      if (peek() == ',') {
        has_comma = true;
        ++pos_;
        skip_space();
        if (peek() == '}') {
          open_ended = true;
        } else {
          hi = decimal();
          skip_space();
        }
      }
      if (peek() != '}') fail("unclosed counted repetition", start);
      ++pos_;
      // "{5,2}" fails, while "{2,2}" passes; with an open end there is no upper bound to compare.
      if (!open_ended && hi < lo) fail("invalid counted repetition range", start);
      q = !has_comma   ? fmt::format("{{{}}}", lo)
          : open_ended ? fmt::format("{{{},}}", lo)
                       : fmt::format("{{{},{}}}", lo, hi);
    } else {
      ++pos_;
      q = std::string(1, c);
    }
    if (peek() == '?') {
      ++pos_;
      q += '?';
    }
    if (zero_width_) {  // PCRE2 does not repeat a bare assertion; a group it does.
      // "^*" becomes "(?:^)*". The insertion shifts the text after last_atom_, which does no harm
      // because can_repeat_ is cleared below until a new item is written.
      out().insert(last_atom_, "(?:");
      out() += ')';
    }
    out() += q;
    // A second operator directly after the first is refused. Passed through, "a*+" would be a
    // possessive repetition in PCRE2.
    can_repeat_ = false;
  }

  std::size_t decimal() {
    const std::size_t start = pos_;
    std::size_t v = 0;
    while (!eof() && peek() >= '0' && peek() <= '9') {
      v = v * 10 + static_cast<std::size_t>(peek() - '0');
      // Tested after each digit, so the value cannot overflow. PCRE2's own limit of 65535 is
      // lower: 70000 passes here and fails in pcre2_compile.
      if (v > 100000) fail("counted repetition too large", start);
      ++pos_;
    }
    if (pos_ == start) fail("invalid counted repetition", start);
    return v;
  }

  // Escapes outside classes.
  void escape() {
    const std::size_t start = pos_;
    ++pos_;
    if (eof()) fail("incomplete escape", start);
    char c = peek();
    const std::string_view word = flags_.u ? kWordFrags : kAsciiWordFrags;
    switch (c) {
      case 'b':
      case 'B':
        ++pos_;
        // "\b{name}"; "\b{2}" stays a repeated boundary.
        if (c == 'b' && peek() == '{' && ((peek(1) >= 'a' && peek(1) <= 'z') || peek(1) == '-')) {
          std::size_t close = p_.find('}', pos_);
          if (close == std::string_view::npos) fail("unclosed word boundary", start);
          std::string b = boundary_variant(word, p_.substr(pos_ + 1, close - pos_ - 1));
          if (b.empty()) fail("unknown word boundary", start);
          pos_ = close + 1;
          atom(b, true);
        } else if (c == 'b' && !flags_.x && starts_with_word_char(pos_, 0)) {
          // Before a word character \b only asks for no word character in
          // front; a lone look-behind keeps PCRE2's first-character scan.
          atom(fmt::format("(?-i:(?<![{}]))", word), true);
        } else {
          atom(boundary(word, c == 'B'), true);
        }
        return;
      case '<':
      case '>':
        ++pos_;
        atom(boundary_variant(word, c == '<' ? "start" : "end"), true);
        return;
      case 'A':
      case 'z':
        ++pos_;
        atom(c == 'A' ? "\\A" : "\\z", true);
        return;
      default:
        break;
    }
    // class_escape() expects to start at the backslash.
    pos_ = start;
    ClassItem item = class_escape();
    if (item.is_set) {
      const CharSet& set = item.set;
      // A single property or \d needs no brackets.
      bool bare =
          set.kind == CharSet::Kind::Frags && (set.frags == "\\d" || set.frags == "\\D" ||
                                               ((set.frags.starts_with("\\p{") || set.frags.starts_with("\\P{")) &&
                                                set.frags.find('}') == set.frags.size() - 1));
      // The test on "}" makes sure there is one property only: the word class also starts with
      // "\p{" but lists several, so \w gets brackets while \p{Lu} stays bare.
      atom(bare ? set.frags : set.emit());
    } else {
      atom(cp_escape(item.cp));
    }
  }

  // Whether every match of the pattern text at `i` starts with an ASCII
  // letter, digit or "_": a mandatory literal, or a group whose every
  // alternative does. Conservative: anything else answers no.
  bool starts_with_word_char(std::size_t i, int depth) const {
    // The depth limit bounds the recursion. Answering no costs only the longer boundary form, not
    // a different match.
    if (i >= p_.size() || depth > 8) return false;
    char c = p_[i];
    std::size_t after;
    if (c == '_' || is_ascii_alnum(static_cast<unsigned char>(c))) {
      after = i + 1;
    } else if (c == '(') {
      std::size_t body = i + 1;
      if (p_.substr(body).starts_with("?:")) {
        body += 2;
      } else if (p_.substr(body).starts_with("?P<") || (p_.substr(body).starts_with("?<") && body + 2 < p_.size() &&
                                                        p_[body + 2] != '=' && p_[body + 2] != '!')) {
        body = p_.find('>', body);
        if (body == std::string_view::npos) return false;
        ++body;
      } else if (p_.substr(body).starts_with("?")) {
        // "x" is not in this list, so a group that changes verbose mode answers no; its text could
        // not be read literally.
        std::size_t colon = p_.find_first_not_of("imsUuR-", body + 1);
        if (colon == std::string_view::npos || p_[colon] != ':') return false;
        body = colon + 1;
      }
      // The alternatives, up to the matching ")".
      std::size_t k = body, alt = body;
      int nest = 0;
      while (true) {
        if (k >= p_.size()) return false;
        char d = p_[k];
        if (d == '\\') {
          // Steps over the escaped character, so "\)" does not close the group.
          k += 2;
          continue;
        }
        if (d == '[') {
          // Parentheses and bars inside a class are literal and must not be counted.
          k = class_end(k);
          if (k == kNoMatch) return false;
          continue;
        }
        if (d == '(') {
          ++nest;
        } else if (d == ')') {
          if (nest == 0) break;
          --nest;
        } else if (d == '|' && nest == 0) {
          if (!starts_with_word_char(alt, depth + 1)) return false;
          alt = k + 1;
        }
        ++k;
      }
      if (!starts_with_word_char(alt, depth + 1)) return false;
      after = k + 1;
    } else {
      return false;
    }
    // The item must not be optional.
    if (after >= p_.size()) return true;
    char q = p_[after];
    // "?", "*" and a count starting with 0, as in "{0,3}", let the item be absent, and then
    // something else could come first.
    return q != '?' && q != '*' && !(q == '{' && after + 1 < p_.size() && p_[after + 1] == '0');
  }

  // The position just after the class opening at `i`, or kNoMatch.
  std::size_t class_end(std::size_t i) const {
    std::size_t k = i + 1;
    if (k < p_.size() && p_[k] == '^') ++k;
    // A "]" directly after the opening is a member: "[]a]" ends at 4, not at 2.
    if (k < p_.size() && p_[k] == ']') ++k;
    int nest = 0;
    for (; k < p_.size(); ++k) {
      char d = p_[k];
      if (d == '\\') {
        ++k;
      } else if (d == '[') {
        ++nest;
      } else if (d == ']') {
        // At level 0 the bracket closes the outer class; deeper ones only close nested classes, so
        // "[a[b]c]" ends at 7.
        if (nest-- == 0) return k + 1;
      }
    }
    return kNoMatch;
  }

  struct ClassItem {
    // Chooses between `cp` and `set`. The parser needs the difference because only a single
    // character may bound a range.
    bool is_set = false;
    char32_t cp = 0;
    CharSet set;
  };

  // An escape that stands for a character or a set (valid in and out of
  // classes). pos_ is at the backslash.
  ClassItem class_escape() {
    const std::size_t start = pos_;
    ++pos_;
    if (eof()) fail("incomplete escape", start);
    char c = peek();
    ++pos_;
    auto set = [](CharSet s) { return ClassItem{true, 0, std::move(s)}; };
    auto lit = [](char32_t cp) { return ClassItem{false, cp, {}}; };
    const bool u = flags_.u;
    switch (c) {
      case 'd':
        // Under UCP PCRE2's \d covers all Unicode digits, so the ASCII meaning must be written as
        // a range.
        return set(CharSet::of(u ? "\\d" : "0-9"));
      case 'D':
        return set(CharSet::of(u ? "\\D" : ranges_frags({{'0', '9'}}, true)));
      case 's':
        return set(CharSet::of(u ? "\\p{White_Space}" : ranges_frags(*posix_class("space"), false)));
      case 'S':
        return set(CharSet::of(u ? "\\P{White_Space}" : ranges_frags(*posix_class("space"), true)));
      case 'w':
        return set(CharSet::of(std::string(u ? kWordFrags : kAsciiWordFrags)));
      case 'W':
        // The Unicode word class is a list of several properties, so its complement needs a
        // negated set and not a single \P.
        return set(u ? CharSet::negate(CharSet::of(std::string(kWordFrags)))
                     : CharSet::of(ranges_frags(*posix_class("word"), true)));
      case 'p':
      case 'P':
        return set(property(c == 'P', start));
      case 'x':
      case 'u':
      case 'U':
        return lit(hex_escape(c, start));
      case 'a':
        return lit(0x07);
      case 'f':
        return lit(0x0C);
      case 't':
        return lit('\t');
      case 'n':
        return lit('\n');
      case 'r':
        return lit('\r');
      case 'v':
        return lit(0x0B);
      default:
        break;
    }
    if (c >= '0' && c <= '9') fail("back-references and octal escapes are not supported", start);
    if (static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(static_cast<char32_t>(c)) && c != '<' && c != '>')
      return lit(static_cast<char32_t>(c));
    fail("unrecognized escape", start);
  }

  char32_t hex_escape(char kind, std::size_t start) {
    std::size_t digits_start, digits_end;
    if (peek() == '{') {
      std::size_t close = p_.find('}', pos_);
      if (close == std::string_view::npos) fail("unclosed hexadecimal escape", start);
      digits_start = pos_ + 1;
      digits_end = close;
      pos_ = close + 1;
      // At most eight digits, as in the fixed forms, so the 32-bit value below cannot overflow.
      if (digits_end == digits_start || digits_end - digits_start > 8) fail("invalid hexadecimal escape", start);
    } else {
      // Without braces the width is fixed: \x41 reads two digits and leaves a following "5" as a
      // literal.
      std::size_t n = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
      digits_start = pos_;
      digits_end = pos_ + n;
      if (digits_end > p_.size()) fail("incomplete hexadecimal escape", start);
      pos_ = digits_end;
    }
    std::uint32_t v = 0;
    for (std::size_t k = digits_start; k < digits_end; ++k) {
      int h = hex::digit_value(p_[k]);
      if (h < 0) fail("invalid hexadecimal escape", start);
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    // Surrogates and values above 10FFFF are not characters and cannot occur in valid UTF-8.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("escape is not a Unicode scalar value", start);
    return static_cast<char32_t>(v);
  }

  // pos_ is just after the "p" or "P". The body is either braced or a single character, as in \pL.
  CharSet property(bool negated, std::size_t start) {
    std::string_view body;
    if (peek() == '{') {
      std::size_t close = p_.find('}', pos_);
      if (close == std::string_view::npos) fail("unclosed Unicode class", start);
      body = p_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
    } else {
      if (eof()) fail("incomplete Unicode class", start);
      Decoded d = next_char();
      body = p_.substr(pos_, d.len);
      pos_ += d.len;
    }
    std::string name(body), value;
    std::size_t sep = body.find_first_of("=:");
    if (sep != std::string_view::npos) {
      bool not_equal = sep > 0 && body[sep - 1] == '!';
      name = std::string(body.substr(0, not_equal ? sep - 1 : sep));
      value = std::string(body.substr(sep + 1));
      // "!=" flips the sense once more, so \P{sc!=Greek} is the same as \p{sc=Greek}.
      if (not_equal) negated = !negated;
    }
    // The name is pasted into a "{...}" in the output, where a brace or backslash could end it
    // early.
    if (name.empty() || name.find_first_of("{}\\") != std::string::npos ||
        value.find_first_of("{}\\") != std::string::npos)
      fail("invalid Unicode class", start);
    const char* p = negated ? "\\P" : "\\p";
    if (!value.empty()) {
      std::string key = loose(name);
      if (key == "gc" || key == "generalcategory") {
        std::string_view abbr = general_category(loose(value));
        // \p{gc=Uppercase_Letter} becomes \p{Lu}. A value the table lacks, for instance one
        // already abbreviated, goes through unchanged.
        return CharSet::of(fmt::format("{}{{{}}}", p, abbr.empty() ? value : std::string(abbr)));
      }
      if (key == "sc" || key == "script") return CharSet::of(fmt::format("{}{{sc:{}}}", p, value));
      if (key == "scx" || key == "scriptextensions") return CharSet::of(fmt::format("{}{{scx:{}}}", p, value));
      return CharSet::of(fmt::format("{}{{{}:{}}}", p, name, value));
    }
    std::string key = loose(name);
    if (key == "ascii") return CharSet::of(ranges_frags({{0, 0x7F}}, negated));
    // "Assigned" is written as the complement of Cn, so the sense is reversed here.
    if (key == "assigned") return CharSet::of(negated ? "\\p{Cn}" : "\\P{Cn}");
    std::string_view abbr = general_category(key);
    return CharSet::of(fmt::format("{}{{{}}}", p, abbr.empty() ? name : std::string(abbr)));
  }

  // Classes. pos_ is just after the opening "[".
  CharSet parse_class() {
    // Position of the "[" itself, which errors about the class point to.
    const std::size_t start = pos_ - 1;
    skip_space();
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    CharSet set = class_operations(start);
    skip_space();
    if (peek() != ']') fail("unclosed character class", start);
    ++pos_;
    // The "^" negates the result of all operators: [^a-z&&b] is the complement of the
    // intersection.
    return negated ? CharSet::negate(std::move(set)) : set;
  }

  CharSet class_operations(std::size_t start) {
    // Passing true lets a "]" directly after the opening be literal. After an operator it closes
    // the class and leaves an empty right operand.
    CharSet lhs = class_union(start, true);
    while (true) {
      CharSet::Kind op;
      if (at("&&"))
        op = CharSet::Kind::Inter;
      else if (at("--"))
        op = CharSet::Kind::Diff;
      else if (at("~~"))
        op = CharSet::Kind::SymDiff;
      else
        return lhs;
      pos_ += 2;
      // Operators have equal rank and group from the left: "a&&b--c" is (a&&b)--c.
      lhs = CharSet::binary(op, std::move(lhs), class_union(start, false));
    }
  }

  // Collects items up to a "]" or an operator and leaves that terminator unread for the caller.
  CharSet class_union(std::size_t start, bool first) {
    CharSet u = CharSet::of("");
    for (bool first_item = first;; first_item = false) {
      skip_space();
      if (eof()) fail("unclosed character class", start);
      char c = peek();
      if (c == ']' && !first_item) return u;
      if (at("&&") || at("--") || at("~~")) return u;
      if (c == '[') {
        if (at("[:")) {
          std::size_t close = p_.find(":]", pos_ + 2);
          if (close != std::string_view::npos) {
            std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
            bool neg = name.starts_with('^');
            if (const Ranges* r = posix_class(neg ? name.substr(1) : name)) {
              pos_ = close + 2;
              // [:^digit:] adds the complement. An unknown name is no error: pos_ has not moved,
              // and the text is read as an ordinary nested class below.
              u.add(CharSet::of(ranges_frags(*r, neg)));
              continue;
            }
          }
        }
        ++pos_;
        u.add(parse_class());
        continue;
      }
      ClassItem item = class_atom();
      if (item.is_set) {
        u.add(std::move(item.set));
        // A set cannot start a range, so in [\d-z] the "-" is read next as a literal member.
        continue;
      }
      // A range "a-z"; a "-" before "]" or "--" stays literal.
      skip_space();
      if (peek() == '-' && peek(1) != ']' && peek(1) != '-') {
        const std::size_t range_at = pos_;
        ++pos_;
        skip_space();
        ClassItem hi = class_atom();
        if (hi.is_set) fail("invalid range end", range_at);
        if (hi.cp < item.cp) fail("invalid character class range", range_at);
        // Each end is escaped on its own, so [!-/] comes out as [\!-\/] and only the middle "-"
        // acts as the range sign.
        u.add(CharSet::of(fmt::format("{}-{}", cp_escape(item.cp), cp_escape(hi.cp))));
      } else {
        u.add(CharSet::of(cp_escape(item.cp)));
      }
    }
  }

  ClassItem class_atom() {
    if (eof()) fail("unclosed character class");
    if (peek() == '\\') return class_escape();
    Decoded d = next_char();
    pos_ += d.len;
    return ClassItem{false, d.cp, {}};
  }

  std::string_view p_;
  std::size_t pos_ = 0;
  Flags flags_;
  std::vector<Open> open_;
  // Output offset of the latest item; meaningful while can_repeat_ is true.
  std::size_t last_atom_ = 0;
  // Whether a repetition operator may come next; false at the start and after "(", "|", a flag
  // group or another operator.
  bool can_repeat_ = false;
  // Whether the latest item is an anchor or boundary, which needs a group around it before it can
  // be repeated.
  bool zero_width_ = false;
  RegexTranslation result_;
};

}  // namespace

std::expected<RegexTranslation, std::string> translate_rust_regex(std::string_view rust_pattern) {
  // Each call has its own Translator, so nothing carries over from one pattern to the next; the
  // shared tables are constant.
  return Translator(rust_pattern).run();
}

}  // namespace tervo::engine
