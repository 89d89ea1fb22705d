/*
 * Pins down how Rust-style patterns are rewritten for PCRE2 and what the compiled result then
 * finds in UTF-8 text. The translation tests compare the rewritten pattern itself, while the later
 * ones judge only results: matches, captures, replacements, log records and lazy compilation.
 * Table-driven cases go through compiled() and then texts_of() or spans_of(), which turn matches
 * into plain values that can be compared and printed. Tests that look at the log create a
 * LogCapture before their first search, because it sees only what is logged during its lifetime.
 */
#include "engine/src/core/regex.h"

#include <atomic>
#include <barrier>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"

namespace tervo::engine {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Reports a pattern that does not compile and still returns a usable Regex, so the caller can go
// on without checking. The failure is an EXPECT because GoogleTest's ASSERT macros need a function
// returning void. The stand-by pattern excludes both whitespace and non-whitespace, so it matches
// no character and the caller's own expectations then fail as well, instead of an empty optional
// being read.
Regex compiled(std::string_view pattern) {
  std::string error;
  auto re = Regex::compile(pattern, &error);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << error;
  return re ? *re : *Regex::compile(R"([^\s\S])");
}

// Turns spans into pairs of byte offsets, start first and end exclusive, which compare with ==
// against the tables. Use this rather than texts_of() where the position matters, as with empty
// matches, whose texts are all alike.
Spans spans_of(const std::vector<Span>& found) {
  Spans out;
  for (const Span& s : found) out.emplace_back(s.start, s.end);
  return out;
}

// Copies each matched piece into its own string, so the result does not depend on the subject
// staying alive.
std::vector<std::string> texts_of(const Regex& re, std::string_view subject) {
  std::vector<std::string> out;
  for (const Span& s : re.find_all(subject)) out.emplace_back(subject.substr(s.start, s.size()));
  return out;
}

// Records what reaches the log while it lives.
class LogCapture {
 public:
  // Installs a sink that captures this object, so the object has to stay in place until the
  // destructor removes the sink. The mutex member already rules out copying and moving. The target
  // and message arrive as views and are copied into strings, since the records are read after the
  // log call has returned.
  LogCapture() {
    log::set_filter(log::Filter{});
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }
  // Takes the sink away before the members go, otherwise a later log call would write into a
  // destroyed vector.
  ~LogCapture() { log::set_sink(nullptr); }
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };
  // Hands out a copy made under the lock, so a test can inspect it while the sink may still be
  // adding records.
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

// ---------------------------------------------------------------------------
// Translation

const std::string kWord = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
// A Unicode \b written as two look-around pairs: a word character behind and none ahead, or none
// behind and one ahead. In "ab cd" the first half holds at 2 and 5, the second at 0 and 3. The
// (?-i:) wrapper keeps a surrounding (?i) from reaching the classes inside.
const std::string kB = "(?-i:(?<=" + kWord + ")(?!" + kWord + ")|(?<!" + kWord + ")(?=" + kWord + "))";
// The same construction for (?-u:\b), with the word class narrowed to ASCII letters, digits and
// underscore. Here é counts as a non-word character, so a boundary lies between é and a following
// a.
const std::string kAsciiB = "(?-i:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";

// Compares the translator's output character for character, so a change in spelling fails here
// even if the new pattern would match the same text. Whoever changes the translator has to update
// these strings, and can lean on the matching tests further down to see whether the meaning has
// stayed the same.
TEST(RegexTranslate, RewritesWhatPcre2SpellsOrMeansDifferently) {
  struct Case {
    std::string rust;
    std::string pcre;
  };
  // Two groups of cases deserve care. The short form of \b is expected only where an ASCII word
  // character must follow directly: \bx gets it, but \ba? may be followed by nothing, a|- may
  // start with a hyphen, and \d also takes non-ASCII digits, so these keep the full form. Set
  // operations become a look-ahead in front of a class: [a-c&&b-d] turns into (?=[a-c])[b-d],
  // which leaves b and c, and a difference uses the negative look-ahead instead.
  const Case cases[] = {
      // Literals, escapes and plain syntax pass through.
      {R"(ab+c*?d{2,3}e{4,}?)", R"(ab+c*?d{2,3}e{4,}?)"},
      {R"(\.\$\{\}\#\&\-\~)", R"(\.\$\{\}\#\&\-\~)"},
      {R"(\A#!\s?/\S)", R"(\A#!\p{White_Space}?/\P{White_Space})"},
      {R"(x\z)", R"(x\z)"},
      {R"(\x{2019}\u2019\u{2019}\U00002019\x0C\t\n\r)", R"(\x{2019}\x{2019}\x{2019}\x{2019}\x{C}\x{9}\x{A}\x{D})"},
      {R"(\v\a\f)", R"(\x{B}\x{7}\x{C})"},
      // Named groups become plain groups; the names are kept on our side.
      {R"((?P<sign>[-−]?)(?<prefix>a)(b))", R"(([\-\x{2212}]?)(a)(b))"},
      // Flags: i, m, s and U are PCRE2's too; u, x and R are handled here.
      {R"((?i:ab)(?s:.)(?m)^x$(?U)a*)", R"((?i:ab)(?s:.)(?m)^x$(?U)a*)"},
      {R"((?i)(?-u:\b)x)", "(?i)(?:" + kAsciiB + ")x"},
      {R"((?mR:$))", R"((?m:(?:(?=\r)|(?<!\r)(?=\n)|\z)))"},
      {R"((?mR)^)", R"((?m)(?:\A|(?<=\n)|(?<=\r)(?!\n)))"},
      {R"((?R).(?s:.))", R"([^\r\n](?s:.))"},
      {R"((?sR).)", R"((?s).)"},
      {"(?x) a b # comment\n  [c d]\\ e", R"(ab[cd]\x{20}e)"},
      {"(?x)(?-x: a)", R"((?: a))"},
      // Rust's Unicode \s, \w, \b; \d is the same in both.
      {R"(\s\S\d\D)", R"(\p{White_Space}\P{White_Space}\d\D)"},
      {R"(\w)", kWord},
      {R"(\W)", "[^" + kWord.substr(1)},
      {R"(x\b)", "x" + kB},
      // Before a mandatory ASCII word character \b needs only a look-behind.
      {R"(\bx\b)", "(?-i:(?<!" + kWord + "))x" + kB},
      {R"(\b(?:if|else)\s)", "(?-i:(?<!" + kWord + "))(?:if|else)\\p{White_Space}"},
      {R"(\b(?P<k>a[)(]|(b)|_)x)", "(?-i:(?<!" + kWord + "))(a[\\)\\(]|(b)|_)x"},
      {R"((?-u:\b)1[0-9])", "(?:" + kAsciiB + ")1[0-9]"},  // the group ends first
      {R"(\b(?:a|-))", kB + "(?:a|-)"},
      {R"(\ba?)", kB + "a?"},
      {R"(\b(?:a){0,2})", kB + "(?:a){0,2}"},
      {R"(\b(?:a|\d))", kB + "(?:a|\\d)"},
      {"(?x)\\b a", kB + "a"},
      {R"((?-u:\w\d\s))", R"((?:[0-9A-Za-z_][0-9][\x{9}-\x{D}\x{20}]))"},
      {R"([^\S\n])", R"([^\P{White_Space}\x{A}])"},
      // Rust's class syntax.
      {R"([[:alpha:]][[:^digit:]])", R"([A-Za-z][\x{0}-\/\:-\x{10FFFF}])"},
      {R"([a-c&&b-d])", R"((?:(?=[a-c])[b-d]))"},
      {R"([a-z--[aeiou]])", R"((?:(?![aeiou])[a-z]))"},
      {R"([a[^b]])", R"((?:[a]|[^b]))"},
      {R"([]a])", R"([\]a])"},
      {R"([\\/^-])", R"([\\\/\^\-])"},
      // Unicode classes with Rust's names.
      {R"(\pL\p{Letter}\p{Greek}\p{sc=Greek}\p{gc!=Lu}\P{Uppercase_Letter})",
       R"(\p{L}\p{L}\p{Greek}\p{sc:Greek}\P{Lu}\P{Lu})"},
      // A repeated assertion is wrapped so PCRE2 accepts it.
      {R"(^*a)", R"((?:^)*a)"},
  };
  for (const auto& c : cases) {
    auto t = Regex::translate(c.rust);
    // Stops the test here because the next line dereferences t. The streamed operands are
    // evaluated only when the assertion fails, so t.error() is read only when there is no value.
    ASSERT_TRUE(t.has_value()) << c.rust << ": " << t.error();
    EXPECT_EQ(*t, c.pcre) << c.rust;
    // Equal text alone would not show that PCRE2 accepts the pattern, so the whole path is run as
    // well.
    EXPECT_TRUE(Regex::compile(c.rust).has_value()) << c.rust;
  }
}

// Several of these are valid PCRE2 with a meaning of their own, among them look-around, atomic
// groups, back-references, \K, \h and \Q...\E. PCRE2 also reads a*+ as a possessive repeat and
// a{x} as literal text. The translator therefore has to refuse them itself: if it passed them
// through, they would compile without any error.
TEST(RegexTranslate, RejectsWhatRustRejects) {
  const char* const cases[] = {
      "(?=a)",
      "(?!a)",
      "(?<=a)b",
      "(?<!a)b",
      "(?>a)",
      "(?#note)",
      R"((a)\1)",
      "a**",
      "a*+",
      "*a",
      "a|*",
      "a{2",
      "a{x}",
      "a{3,2}",
      "(",
      "a)",
      "[a",
      "[z-a]",
      R"(\x{D800})",
      R"(\x{110000})",
      R"(\xZ1)",
      R"(\h)",
      R"(\Z)",
      R"(\K)",
      R"(\Qa\E)",
      "(?P=n)",
      "(?<n>a)(?<n>b)",
      "(?<1n>a)",
      "(?<>a)",
      "(?)",
      "(?q)",
      R"(\b{sideways})",
      "\\",
  };
  for (const char* pattern : cases) {
    EXPECT_FALSE(Regex::translate(pattern).has_value()) << pattern;
    std::string error;
    EXPECT_FALSE(Regex::compile(pattern, &error).has_value()) << pattern;
    // Only the word "offset" is required, so the rest of the message may be reworded, but it must
    // go on telling where in the pattern the problem lies.
    EXPECT_NE(error.find("offset"), std::string::npos) << pattern << ": " << error;
  }
}

// Every pattern the engine's detectors, extractors and text actions use must
// translate and compile.
TEST(RegexTranslate, CompilesTheEnginePatterns) {
  // A copy of the patterns, not a link to the places that use them, so a pattern changed elsewhere
  // has to be changed here too. These cases check compilation only and say nothing about what a
  // pattern matches.
  const char* const patterns[] = {
      R"re(!\[[^\]\n]*\]\([^)\n]+\))re",
      R"re(!\[[a-zA-Z0-9_\s]*\]\()re",
      R"re("[^"\\]*"\s*:)re",
      R"re(#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{4}|[0-9a-fA-F]{3})(?-u:\b))re",
      R"re(#([a-zA-Z0-9_-]+)\s*\{)re",
      R"re(#include\s+<(iostream|vector|string|map|set|algorithm|memory|functional|utility)>)re",
      R"re((?-u:\b)(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(?-u:\b))re",
      R"re((?-u:\b)(?i:Authorization)["']?[ \t]*:[ \t]*["']?(?<scheme>(?i:Bearer|Basic|Token))[ \t]+(?<cred>[A-Za-z0-9_~\-.=+/]+))re",
      R"re((?-u:\b)[0-9](?:[ -]?[0-9]){12,18}(?-u:\b))re",
      R"re((?-u:\b)[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])[T ](?:[01][0-9]|2[0-3]):[0-5][0-9](?::[0-5][0-9](?:[.,][0-9]+)?)?(?:Z|[+-][01][0-9]:[0-5][0-9])?(?-u:\b))re",
      R"re((?-u:\b)[A-Za-z]:\\(?:[^\\\s"'<>|*?]+\\)*[^\\\s"'<>|*?]*)re",
      R"re((?:(?i:(?:thousand|million|billion|trillion|lakh|crore)s?)|(?i:mio|mrd|mln|mld|bn|mn|tn|mm|млн|млрд|тис)\.?))re",
      R"re((?::\d+)?/(?:p/(?:sandbox|devbox)/[^/?#\s]+|p/github/[^/?#\s]+/[^/?#\s]+|s/[^/?#\s]+)(?:[/?#]|$))re",
      R"re((?:[.,][-\x{2013}]))re",
      R"re((?:[0-9A-Za-z_\-]{27,300}(?:\.[a-z0-9]{2})?\.[a-z0-9]{9,}|[0-9A-Za-z_\-]{20}))re",
      R"re((?:\+?1[-.\s]?)?\(?[2-9][0-9]{2}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re",
      R"re((?:\.{2,}|…+))re",
      R"re((?:https?|ftp)://[^\s<>"')\]]+)re",
      R"re((?i)(-?[0-9]+(?:,[0-9]{3})*(?:\.[0-9]+)?) ?(centimeters|km/h|°f|℉|°c|℃|lbs|mph|kg))re",
      R"re((?i)(?-u:\b)[A-Za-z]:[\\/]users[\\/]([^/\\\s"'<>|*?()\[\],;:]+))re",
      R"re((?i)(?:[-–—|] LibreOffice Calc\s*$|\.(?:ods|fods|ots|csv|tsv|xlsx?|xlsm)\s*$))re",
      R"re((?i)<!DOCTYPE\s+html[\s>])re",
      R"re((?i)<\?xml(?s:.))re",
      R"re((?i)\.(?:md|mdx|markdown)\b)re",
      R"re((?i)\bSELECT\b[^;]{0,200}?\bFROM\b)re",
      R"re((?i)^(?:https?://)?(?:[a-z0-9-]+\.)*(?:example\.com)(?::\d+)?(?:[/?#]|$))re",
      R"re((?m)(?:;|^)[ \t]*(?:then|do)[ \t]*$)re",
      R"re((?m)(?:^|;)\s*esac\s*(?:$|[;|&)<>]))re",
      R"re((?m)^#{1,6}[^\S\n]+\S)re",
      R"re((?m)^---+[^\S\n]*$)re",
      R"re((?m)^\s*((?:build|chore|ci|docs|feat|fix|perf|refactor|revert|style|test))\([a-zA-Z0-9_./-]*\)!?:)re",
      R"re((?m)^import\s+(?:type\s+)?[a-zA-Z0-9_*{},\s]+\s+from\s+['"][^'"]+['"])re",
      R"re((?P<sign>[-−]?)(?:(?P<before>€|\$)[ \x{a0}\x{202f}\x{2009}]?(?P<sign2>[-−]?)(?P<num1>[0-9][0-9.,'\x{2019}]*[0-9]|[0-9])|(?P<num2>[0-9]+)[ \x{a0}]?(?P<after>€)))re",
      R"re(CN¥|JP¥|US\$|CA\$|€|₹|USD|EUR|C\$|A\$|£|¥|\$)re",
      R"re([ \t\n\r\x0C])re",
      R"re([ \t]*\r?\n[ \t]*(?:>[ \t]*)*)re",
      R"re([0-9a-fA-F]{0,4}(?::[0-9a-fA-F]{0,4}){2,7})re",
      R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re",
      R"re(\$\{[a-zA-Z0-9_#!@*?]|\$\([a-z][a-z0-9_-]*[\s)])re",
      R"re(\*\*([^\s*/][^*\n]*?[^\s*/]|[^\s*/])\*\*)re",
      R"re(\+[1-9][0-9]{0,2}(?:[\s.\-]?\(?[0-9]{1,4}\)?){2,})re",
      R"re(\[\[?\s+(?:!\s+)?(?:-[a-zA-Z]{1,2}\s|"\$))re",
      R"re(\\\\[^\\\s"'<>|*?/:]+(?:\\[^\\\s"'<>|*?/:]+)+)re",
      R"re(\b(SELECT\s+(\*|[a-zA-Z0-9_]+(\s*,\s*[a-zA-Z0-9_]+)*)\s+FROM\s+[a-zA-Z0-9_]+|(?:INNER|LEFT|RIGHT|FULL)\s+JOIN\s+[a-zA-Z0-9_]+))re",
      R"re(\bOption<[a-zA-Z0-9_]+>|\bResult<[a-zA-Z0-9_]+\s*,\s*[a-zA-Z0-9_]+>)re",
      R"re(\bvar\s+[a-zA-Z0-9_]+:\s*[a-zA-Z0-9_]+(\?|!)?\s*[={])re",
      R"re(\bwith\s+[a-zA-Z0-9_]+.*\s+as\s+[a-zA-Z0-9_]+:)re",
      R"re(\s*[-—–|•]\s)re",
      R"re(^(?i:https?|ftps?)://[^\s/?#]+([/?#][^\s]*)?$)re",
      R"re(^([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,24}(/[^\s]*)?(\?[^\s#]*)?(#[^\s]*)?$)re",
      R"re(^Writerside( [\d.]+( EAP)?)?$)re",
      R"re(^[\s|:-]*-{2,}[\s|:-]*$)re",
      R"re(^[●•*]\s*)re",
      R"re(~?/[^\s"'<>|()\[\],;:]+)re",
      R"re(/(?:dp|gp/product|gp/aw/d|product)/([A-Z0-9]{10})(?:[/?#]|$))re",
      R"re(^([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[T ]([01][0-9]|2[0-3]):([0-5][0-9])(?::([0-5][0-9])(?:\.([0-9]+))?)?(Z|[+-][01][0-9]:[0-5][0-9])?$)re",
      R"re((?s)<!--.*?-->)re",
      R"re((?is)<script\b[^>]*>.*?</script>)re",
      R"re((?i)<br\s*/?>)re",
      R"re(&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z][a-zA-Z0-9]*);)re",
      R"re(\n[ \t]*(?:\n[ \t]*){2,})re",
      R"re(\\([\\`*_{}\[\]()#+\-.!>~]))re",
      R"re((?m)^[ \t]{0,3}(?:```|~~~).*$)re",
      R"re(\[([^\]]+)\]\(\s*<?((?:[^)\s>]|\([^)\s>]*\))+)>?(?:\s+"[^"]*")?\s*\))re",
      R"re(<((?:https?|ftp|mailto):[^>\s]+)>)re",
      R"re((?m)^[ \t]{0,3}(\S[^\n]*?)[ \t]*\n[ \t]{0,3}(?:={2,}|-{2,})[ \t]*$)re",
      R"re((?m)^[ \t]{0,3}#{1,6}[ \t]+(.*?)[ \t]*#*[ \t]*$)re",
      R"re((?m)^[ \t]{0,3}(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$)re",
      R"re(~~([^\s~][^~\n]*?[^\s~]|[^\s~])~~)re",
      R"re((?m)[ \t]+$)re",
      R"re(\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[[0-?]*[ -/]*[@-~])re",
      R"re(^#{1,6}\s)re",
      R"re(^(?:[-*+•]|\d+[.)])\s)re",
      R"re((?:[^\s.!?:"'”’»)\]]|[^\s.!?:]["'”’»)\]]+)(?: {2,}|\t)\S)re",
  };
  for (const char* pattern : patterns) {
    std::string error;
    EXPECT_TRUE(Regex::compile(pattern, &error).has_value()) << pattern << ": " << error;
  }
}

// ---------------------------------------------------------------------------
// Matching

struct MatchCase {
  const char* pattern;
  std::string subject;
  std::vector<std::string> expected;  // every match, in order
};

// Compares the matched texts in order but not their positions, so an equal text found at another
// place would pass. Cases where that matters belong in a table of spans.
void expect_matches(const MatchCase& c) {
  Regex re = compiled(c.pattern);
  EXPECT_EQ(texts_of(re, c.subject), c.expected) << c.pattern << " on \"" << c.subject << '"';
}

TEST(RegexMatch, UnicodeClassesFollowRust) {
  // Some expected lists turn on a single character. The word pattern splits "x²y" into x and y
  // because the superscript is no decimal digit. Simple folding maps one character to one
  // character, so (?i)straße takes STRAẞE but not STRASSE, where ß would have to equal two
  // letters. U+212A, the Kelvin sign, folds to k and so falls within (?i)[a-z]. With the ASCII
  // boundary, 1234 is found before é but not after x.
  const MatchCase cases[] = {
      // \s is White_Space: NBSP, NEL and the ideographic space, not U+180E.
      {R"(\s+)", "a\u00A0b\u0085c\u3000d\u180Ee", {"\u00A0", "\u0085", "\u3000"}},
      {R"(\S+)", "x\u180Ey z", {"x\u180Ey", "z"}},
      // \w takes letters, marks and decimal digits; not "²" (No) or "-".
      {R"(\w+)", "café e\u0301t\u00E9 x²y a-b", {"café", "e\u0301t\u00E9", "x", "y", "a", "b"}},
      {R"(\d+)", "a١٢٣b", {"١٢٣"}},
      // Unicode \b: a combining mark continues the word; ASCII \b sees only ASCII.
      {R"(\bcafe\b)", "cafe\u0301 cafe", {"cafe"}},
      {R"(\bnaïve\b)", "a naïve word", {"naïve"}},
      {R"(\bif\b)", "if elif iffy éif _if if", {"if", "if"}},
      {R"(\b(?:is|as)\b)", "is as was isn't it's", {"is", "as"}},
      {R"(\b(?:s|t)\b)", "is as it's t", {"s", "t"}},
      {R"(\babc\b)", "éabc abc", {"abc"}},
      {R"((?-u:\b)abc(?-u:\b))", "éabc", {"abc"}},
      {R"((?-u:\b)[0-9]{4}(?-u:\b))", "x1234 1234é", {"1234"}},
      {R"(\Bb\B)", "abc b", {"b"}},
      {R"(\<\w+\>)", "ab cd", {"ab", "cd"}},
      {R"(\b{start}\w)", "ab cd", {"a", "c"}},
      {R"(\w\b{end})", "ab cd", {"b", "d"}},
      // Rust's ASCII classes stay ASCII under Unicode mode.
      {R"([[:alpha:]]+)", "abcéd", {"abc", "d"}},
      {R"((?-u:\w)+)", "abcé", {"abc"}},
      // Case folding is Unicode (simple folding), also in classes.
      {R"((?i)straße)", "STRASSE Straße STRAẞE", {"Straße", "STRAẞE"}},
      {R"((?i)[a-z]+)", "K\u212A", {"K\u212A"}},
      {R"((?i)млн)", "5 МЛН", {"МЛН"}},
  };
  for (const auto& c : cases) expect_matches(c);
}

// The look-behind shortcut for \b before a word character must find exactly
// what the full boundary finds ("(?:\b)" never takes the shortcut).
TEST(RegexMatch, BoundaryShortcutAgreesWithTheFullBoundary) {
  // The first pattern of a pair has \b right before the next item, the second hides it in a group
  // of its own. The last three pairs are ones where the next item is optional or may be a hyphen,
  // so taking the shortcut there would lose matches: \ba?- must still match the hyphen after a
  // word, as in "f-".
  const std::pair<const char*, const char*> pairs[] = {
      {R"(\bif\b)", R"((?:\b)if\b)"},
      {R"(\b(?:if|_a|1)\w*)", R"((?:\b)(?:if|_a|1)\w*)"},
      {R"((?-u:\b)if)", R"((?-u:(?:\b))if)"},
      {R"((?i)\bIF)", R"((?i)(?:\b)IF)"},
      {R"(\ba?-)", R"((?:\b)a?-)"},
      {R"(\b(?:a|-)f)", R"((?:\b)(?:a|-)f)"},
      {R"(\b(?:i|f){0,1}-)", R"((?:\b)(?:i|f){0,1}-)"},
  };
  // Mixes what the two boundaries could judge differently: ASCII word characters, a non-ASCII
  // letter, a combining mark that continues a word, and a superscript digit that does not belong
  // to one.
  const std::string alphabet[] = {"i", "f", "a", "_", "1", " ", "é", "\u0301", "-", "\u00B2", "K"};
  // The fixed seed makes each run produce the same subjects, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // A linear congruential generator. The unsigned 32-bit product wraps around by definition, and
  // the assignment both stores the new state and returns it.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 400; ++round) {
    std::string subject;
    // Joins 0 to 11 pieces, so the empty subject occurs too. The shift drops the low bits before
    // the piece is chosen, because in a generator with a power-of-two modulus these repeat after
    // very few steps.
    for (std::uint32_t n = next() % 12; n > 0; --n) subject += alphabet[(next() >> 8) % std::size(alphabet)];
    for (const auto& [fast, full] : pairs) {
      // Compares spans rather than texts, since the same word found at a different place would
      // otherwise hide a disagreement.
      EXPECT_EQ(spans_of(compiled(fast).find_all(subject)), spans_of(compiled(full).find_all(subject)))
          << fast << " on \"" << subject << '"';
    }
  }
}

TEST(RegexMatch, AnchorsAndLineEnds) {
  // By default PCRE2 lets $ match before a final line feed as well, so the empty result for \d$ on
  // "1\n" shows that this is switched off. In "1\n2\r\n3", plain (?m)$ looks only for "\n": the 2
  // is followed by "\r" and is left out. With R added, "\r" ends a line too, and all four digits
  // of "1\r\n2\n3\r4" are found.
  const MatchCase cases[] = {
      // $ is the very end unless (?m).
      {R"(a$)", "a\na", {"a"}},
      {R"(\d$)", "1\n", {}},
      {R"((?m)\d$)", "1\n2\r\n3", {"1", "3"}},
      // (?mR:$) also ends a line before "\r\n", never between "\r" and "\n".
      {R"(\d(?mR:$))", "1\r\n2\n3\r4", {"1", "2", "3", "4"}},
      {R"((?m)^\w)", "a\nb\r\nc", {"a", "b", "c"}},
      {R"((?mR)^.)", "a\r\nb\rc", {"a", "b", "c"}},
      {R"((?R).+)", "ab\rcd", {"ab", "cd"}},
      {R"(\A\d)", "1 2", {"1"}},
      {R"(\d\z)", "1 2", {"2"}},
      {R"(^\w)", "a\nb", {"a"}},
      // . stops at "\n" only; (?s) takes it too.
      {R"(a.b)", "a\rb a\nb", {"a\rb"}},
      {R"((?s:a.b))", "a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) expect_matches(c);
}

TEST(RegexMatch, ClassSetOperationsAndVerboseMode) {
  // A leading ^ negates the whole set expression, not its first operand: b-d within a-c leaves b
  // and c, so [^a-c&&b-d] finds a and d in "abcd". [^\S\n] is a double negative meaning whitespace
  // other than a line feed. In verbose mode blanks inside a class are dropped too, while the
  // escaped one counts, so the last pattern amounts to a[bc], one space and de.
  const MatchCase cases[] = {
      {R"([a-z&&[^aeiou]]+)", "bcade", {"bc", "d"}},
      {R"([a-z--[aeiou]]+)", "bcade", {"bc", "d"}},
      {R"([a-c~~b-d]+)", "abcd", {"a", "d"}},
      {R"([^a-c&&b-d])", "abcd", {"a", "d"}},
      {R"([\w--\d]+)", "ab12cd", {"ab", "cd"}},
      {R"([^\S\n]+)", " \t\n x", {" \t", " "}},
      {R"([\x{2019}'])", "it’s it's", {"’", "'"}},
      {"(?x) a [b c] \\  d # comment\n e", "ab de ac de abde", {"ab de", "ac de"}},
  };
  for (const auto& c : cases) expect_matches(c);
}

TEST(RegexMatch, TextActionPatterns) {
  // In the column-gap case the subject ends with x.” and two spaces. The closing quote is excluded
  // from the first alternative, and the second wants something other than a full stop before the
  // quotes, so no fourth match appears. The single space after "City." is too narrow to count as a
  // gap.
  const MatchCase cases[] = {
      // Escape sequences: an OSC ended by BEL or ESC "\", and a CSI.
      {R"(\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[[0-?]*[ -/]*[@-~])",
       "\x1b[1;31mred\x1b[0m \x1b]0;title\x07x\x1b]8;;u\x1b\\y",
       {"\x1b[1;31m", "\x1b[0m", "\x1b]0;title\x07", "\x1b]8;;u\x1b\\"}},
      // A column gap follows a word, not a sentence end or a closing quote after one.
      {R"((?:[^\s.!?:"'”’»)\]]|[^\s.!?:]["'”’»)\]]+)(?: {2,}|\t)\S)",
       "Name  Age\tCity. Next  x.”  y",
       {"e  A", "e\tC", "t  x"}},
      {R"(^(?:[-*+•]|\d+[.)])\s)", "• item", {"• "}},
      {R"(^#{1,6}\s)", "## Title", {"## "}},
  };
  for (const auto& c : cases) expect_matches(c);
}

TEST(RegexMatch, VerboseNumberPatternFindsEveryNumber) {
  // Each comment in the pattern runs to the end of its line, so the "\n" closing each piece is
  // needed: without it the following line would become part of the comment. The order of the
  // alternatives matters as well, since the first one that fits wins. With the plain integer
  // first, "1,234.56" would be found as "1" and "234.56".
  const std::string number =
      "(?x)\n"
      "        [-+]?                                  # sign\n"
      "        [$€£¥¢]?                                # currency\n"
      "        (?:\n"
      "            \\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?        # grouped thousands, opt fraction\n"
      "          | \\d+(?:\\.\\d+)?                       # plain integer, opt fraction\n"
      "          | \\.\\d+                               # bare fraction (.5)\n"
      "        )\n"
      "        (?:[eE][-+]?\\d+)?                       # exponent\n"
      "        %?                                      # percent\n"
      "        ";
  Regex re = compiled(number);
  EXPECT_EQ(texts_of(re, "1,234.56 -7 $3 .5 12% 2e10 €4"),
            (std::vector<std::string>{"1,234.56", "-7", "$3", ".5", "12%", "2e10", "€4"}));
}

TEST(RegexMatch, IterationFollowsTheRustEmptyMatchRule) {
  struct Case {
    const char* pattern;
    std::string subject;
    Spans expected;
  };
  // An empty match that begins where the previous match ended is dropped. For a* on "baaa" the
  // search finds an empty match at 0, steps on to 1 and takes 1 to 4, then meets an empty match at
  // 4 and skips it. After an empty match the search moves on by one whole character, which is why
  // the empty pattern on "é€" gives 0, 2 and 5, the starts of the two characters and the end.
  const Case cases[] = {
      // The empty match at the end of "aaa" is skipped.
      {"a*", "baaa", {{0, 0}, {1, 4}}},
      {"a*", "", {{0, 0}}},
      {"a*", "b", {{0, 0}, {1, 1}}},
      // Moving on one character steps over a whole UTF-8 sequence.
      {"", "é€", {{0, 0}, {2, 2}, {5, 5}}},
      {"x*", "éx", {{0, 0}, {2, 3}}},
      // Leftmost-first: the empty alternative wins where it can.
      {"|a", "a", {{0, 0}, {1, 1}}},
      {"a??", "aa", {{0, 0}, {1, 1}, {2, 2}}},
      // (?m)^ also matches after a final line feed.
      {"(?m)^", "a\nb\n", {{0, 0}, {2, 2}, {4, 4}}},
      {"(?m)$", "a\nb\n", {{1, 1}, {3, 3}, {4, 4}}},
      {R"(\b)", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    EXPECT_EQ(spans_of(re.find_all(c.subject)), c.expected) << c.pattern << " on " << c.subject;
    EXPECT_EQ(re.count(c.subject), c.expected.size()) << c.pattern;
    std::size_t n = 0;
    // Runs the same search through the callback form, where returning true asks for the next
    // match. Together with find_all and count this checks that all three follow one iteration
    // rule.
    re.for_each(c.subject, [&](const Captures& caps) {
      EXPECT_EQ(caps.whole().start, c.expected[n].first);
      ++n;
      return true;
    });
    EXPECT_EQ(n, c.expected.size()) << c.pattern;
  }
}

TEST(RegexMatch, ForEachStopsWhenAskedAndAllowsNestedSearches) {
  Regex word = compiled(R"(\w+)");
  Regex vowel = compiled("[aeiou]");
  std::vector<std::size_t> vowels;
  // The callback runs a second search while the outer one is still in progress, so the two must
  // not disturb each other's match data. The words one, two and three hold 2, 1 and 2 vowels. The
  // third result makes the callback return false, and "four" is not visited.
  word.for_each("one two three four", [&](const Captures& caps) {
    vowels.push_back(vowel.count(caps.text(0)));  // another search on this thread
    return vowels.size() < 3;
  });
  EXPECT_EQ(vowels, (std::vector<std::size_t>{2, 1, 2}));
}

TEST(RegexMatch, SearchFromAnOffsetSeesTheTextBefore) {
  struct Case {
    const char* pattern;
    std::string subject;
    std::size_t start;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  // A start offset moves where the search begins, not where the text begins. From 1 in "ab b", the
  // first b still has an a behind it, so \bb is found only at 3, and neither ^ nor \A holds at 1.
  // Passing a shortened view of the text instead would change these answers.
  const Case cases[] = {
      {R"(\bb)", "ab b", 1, std::pair<std::size_t, std::size_t>{3, 4}},
      {R"((?-u:\b)b)", "ab", 1, std::nullopt},
      {R"(^b)", "ab", 1, std::nullopt},
      {R"(\Ab)", "ab", 1, std::nullopt},
      {R"((?m)^b)", "a\nb", 2, std::pair<std::size_t, std::size_t>{2, 3}},
      {R"(\Bb)", "ab", 1, std::pair<std::size_t, std::size_t>{1, 2}},
      {R"(x)", "xax", 1, std::pair<std::size_t, std::size_t>{2, 3}},
      // A start inside a character moves on to the next character.
      {R"(a)", "éa", 1, std::pair<std::size_t, std::size_t>{2, 3}},
      {R"()", "é", 1, std::pair<std::size_t, std::size_t>{2, 2}},
      {R"(.)", "€x", 2, std::pair<std::size_t, std::size_t>{3, 4}},
      // At the end only an empty match is left; past the end nothing.
      {R"(a*)", "ab", 2, std::pair<std::size_t, std::size_t>{2, 2}},
      {R"(a*)", "ab", 3, std::nullopt},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    auto found = re.find(c.subject, c.start);
    std::optional<std::pair<std::size_t, std::size_t>> got;
    if (found) got = std::pair{found->start, found->end};
    EXPECT_EQ(got, c.expected) << c.pattern << " on " << c.subject << " from " << c.start;
    // The three calls have to agree on whether there is a match, including for starts inside a
    // character and past the end.
    EXPECT_EQ(re.is_match(c.subject, c.start), c.expected.has_value()) << c.pattern;
    EXPECT_EQ(re.captures(c.subject, c.start).has_value(), c.expected.has_value()) << c.pattern;
  }
}

TEST(RegexMatch, CapturesByNumberAndByNameInBothSpellings) {
  Regex re = compiled(R"((?P<sign>[-−]?)(?<num>[0-9]+)(?:\.([0-9]+))?(x)?)");
  // Counts the whole match as group 0 besides the four written groups.
  EXPECT_EQ(re.group_count(), 5u);
  auto caps = re.captures("cost −12.50 now");
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->group_count(), 5u);
  EXPECT_EQ(caps->text(0), "−12.50");
  EXPECT_EQ(caps->named_text("sign"), "−");
  EXPECT_EQ(caps->named_text("num"), "12");
  EXPECT_EQ(caps->text(2), "12");
  EXPECT_EQ(caps->text(3), "50");
  EXPECT_FALSE(caps->group(4).has_value());  // took no part
  // The text is empty both for a group that matched nothing and for one that took no part, so a
  // caller who must tell them apart has to ask group() or named().
  EXPECT_EQ(caps->text(4), "");
  EXPECT_FALSE(caps->group(9).has_value());
  EXPECT_FALSE(caps->named("nope").has_value());
  EXPECT_EQ(caps->whole().start, 5u);
  // Offsets count bytes: "cost " takes five, and the minus sign U+2212 takes three more, so the
  // number starts at 8.
  EXPECT_EQ(caps->named("num")->start, 8u);

  // A group that matched empty is present, unlike one that took no part.
  auto empty = re.captures("7");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->named("sign").has_value());
  EXPECT_EQ(empty->named("sign")->size(), 0u);

  // Captures read into one reused object answer as fresh ones: groups of an
  // earlier match that took no part in a later one are gone.
  Captures reused;
  // The x is added here so that group 4 takes part and leaves something behind for the next search
  // to clear.
  ASSERT_TRUE(re.captures_into("cost −12.50x now", 0, reused));
  EXPECT_EQ(reused.text(3), "50");
  EXPECT_EQ(reused.text(4), "x");
  // The 7 sits at offset 5, so starting at 6 passes over it and finds the 8 at 11.
  ASSERT_TRUE(re.captures_into("then 7 and 8", 6, reused));
  EXPECT_EQ(reused.whole().start, 11u);
  EXPECT_EQ(reused.named_text("num"), "8");
  EXPECT_FALSE(reused.group(3).has_value());
  EXPECT_FALSE(reused.group(4).has_value());
  EXPECT_EQ(reused.group_count(), 5u);
  EXPECT_FALSE(re.captures_into("none", 0, reused));
  // The subject is one byte long, so a start of 2 lies past its end and is answered with false.
  EXPECT_FALSE(re.captures_into("7", 2, reused));
  EXPECT_FALSE(LazyRegex("(").captures_into("(", 0, reused));
}

// ---------------------------------------------------------------------------
// Replacement

TEST(RegexReplace, FollowsRustReplacementSyntax) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
  };
  // References in braces end at the closing brace, which is what separates ${1}a, the group
  // followed by an a, from $1a, a name no group has. The doubled dollar is resolved first, so
  // "$$1" gives a literal "$1" rather than the group. In the b* case the empty match after "bb" is
  // skipped by the iteration rule, so "abb" becomes "-a-" without a second hyphen at the end.
  const Case cases[] = {
      {R"((\w+)@(\w+))", "a@b c@d", "$2 at $1", "b at a d at c"},
      {R"((\w+)@(\w+))", "a@b", "${2}x${1}", "bxa"},
      {R"((?P<user>\w+)@(?<host>\w+))", "a@b", "$host/$user", "b/a"},
      {R"((?P<user>\w+)@(?<host>\w+))", "a@b", "${host}_${user}", "b_a"},
      {R"((\w+))", "ab", "$$1 costs $$", "$1 costs $"},
      // "$1a" names a group "1a", which does not exist: it gives nothing.
      {R"((\w))", "ab", "[$1a]", "[][]"},
      {R"((\w))", "ab", "[${1}a]", "[aa][ba]"},
      // Unknown groups and groups that took no part give nothing.
      {R"((a)|(b))", "ab", "<$1$2$9$nope>", "<a><b>"},
      // A "$" that starts no reference stays as it is.
      {R"(a)", "a", "$", "$"},
      {R"(a)", "a", "x$-y", "x$-y"},
      {R"(a)", "a", "${1", "${1"},
      {R"(a)", "a", "$ ", "$ "},
      // Empty matches are replaced where find_all finds them.
      {"x*", "abc", "-", "-a-b-c-"},
      {"b*", "abb", "-", "-a-"},
      {"(?m)^", "a\nb", "> ", "> a\n> b"},
      {"z", "abc", "$1", "abc"},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    EXPECT_EQ(re.replace_all(c.subject, c.replacement), c.expected) << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexReplace, EscapedTextMatchesItselfOnly) {
  // In this raw string \n is a backslash and the letter n, not a line feed, so the escaping of the
  // backslash is tested as well.
  const std::string text = R"(a.b*c+d?(e)|[f]{g}^h$i#j&k-l~m\n o)";
  std::string escaped = regex_escape(text);
  Regex re = compiled(escaped);
  EXPECT_EQ(texts_of(re, "x" + text + "x" + text), (std::vector<std::string>{text, text}));
  // Differs from the text by one extra space before the o, which is enough for no match.
  EXPECT_FALSE(re.is_match("a.b*c+d?(e)|[f]{g}^h$i#j&k-l~m\\n  o"));
  Regex verbose = compiled("(?x)" + regex_escape("a#b"));
  EXPECT_TRUE(verbose.is_match("a#b"));
}

// ---------------------------------------------------------------------------
// Limits and failures

TEST(RegexLimits, ARunawaySearchCountsAsNoMatchAndIsLoggedOnceWithoutTheSubject) {
  // Has to exist before the first search, since the single record expected below is written during
  // one of the searches that follow.
  LogCapture capture;
  Regex re = compiled(R"((a+)+$)");
  // The nested repeat can divide 40 letters in an exponential number of ways, and the "!" makes
  // each of them fail at $, so the search runs into the match limit. The words after it serve as a
  // marker: the last check fails if the log message quotes the subject.
  const std::string subject = std::string(40, 'a') + "!secret-subject-text";
  EXPECT_FALSE(re.is_match(subject));
  EXPECT_FALSE(re.find(subject).has_value());
  EXPECT_TRUE(re.find_all(subject).empty());
  // A search that gives up leaves the text as it was, just like a search that finds nothing.
  EXPECT_EQ(re.replace_all(subject, "x"), subject);
  EXPECT_TRUE(re.is_match("aaa"));  // fine on a short subject

  auto records = capture.records();
  // Several searches failed above, but a single record is expected. The assertion also guards the
  // reads of records[0] below.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "tervo_engine::regex");
  EXPECT_NE(records[0].message.find("regex.search-failed"), std::string::npos);
  EXPECT_NE(records[0].message.find("reason=match-limit"), std::string::npos);
  EXPECT_EQ(records[0].message.find("secret"), std::string::npos);
}

TEST(RegexLimits, LongSubjectsWithGroupLoopsStillMatch) {
  // A group repeated once per character needs a deep backtracking stack.
  Regex re = compiled(R"((?:x|z)*$)");
  // Each of the 786432 letters is one round of the group. A search stopped by a resource limit
  // counts as no match, so limits set too low for this subject would show up as an empty result.
  const std::string subject(786432, 'x');
  auto m = re.find(subject);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->start, 0u);
  EXPECT_EQ(m->end, subject.size());
}

TEST(RegexLimits, InvalidUtf8SequencesMatchNothingAndTheRestStillMatches) {
  LogCapture capture;
  // The literals are split after the hex escapes because such an escape takes in all hex digits
  // that follow: "\xFFcd" in one piece would be read as a single number too large for a char. In
  // the cases themselves a broken byte is not a character, so neither the dot nor [^x] may take
  // it, and a match ends in front of it.
  const MatchCase cases[] = {
      {R"(\w+)",
       "ab\xFF"
       "cd\xC3",
       {"ab", "cd"}},
      {R"(a.b)",
       "a\xFF"
       "b a\xC3\xA9"
       "b",
       {"a\xC3\xA9"
        "b"}},
      {R"([^x]+)",
       "ab\xE2\x82"
       "cd",
       {"ab", "cd"}},
  };
  for (const auto& c : cases) expect_matches(c);
  // The start offset points at the broken byte itself, and the search goes on to the b behind it.
  EXPECT_EQ(compiled("b")
                .find("a\xFF"
                      "b",
                      1)
                ->start,
            2u);
  // The broken byte is copied to the output unchanged while the spaces on both sides of it are
  // replaced.
  EXPECT_EQ(compiled(R"(\s)").replace_all("a \xFF b", "_"), "a_\xFF_b");
  // Broken input is an ordinary case, not a failed search, so nothing may be logged for it.
  EXPECT_TRUE(capture.records().empty());
}

// ---------------------------------------------------------------------------
// LazyRegex

TEST(LazyRegex, APatternThatDoesNotCompileNeverMatchesAndReplacesNothing) {
  LogCapture capture;
  // PCRE2 itself would accept this look-behind and find the b in "ab", so the checks below would
  // notice if the pattern slipped past the translator.
  static const LazyRegex bad("(?<=a)b");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.get(), nullptr);
  EXPECT_FALSE(bad.is_match("ab"));
  EXPECT_FALSE(bad.find("ab").has_value());
  EXPECT_FALSE(bad.captures("ab").has_value());
  EXPECT_TRUE(bad.find_all("ab").empty());
  EXPECT_EQ(bad.count("ab"), 0u);
  bool called = false;
  // The assignment records the call and also serves as the answer to go on.
  bad.for_each("ab", [&](const Captures&) { return called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(bad.replace_all("ab", "x"), "ab");
  EXPECT_TRUE(capture.records().empty());  // no error is reported
}

TEST(LazyRegex, BuildsAssembledPatternsOnFirstUse) {
  int builds = 0;
  // The builder holds a reference to the counter, so the counter has to be declared first and
  // outlive the first use of the regex, when the builder runs.
  const LazyRegex units([&] {
    ++builds;
    // The order decides the result, because the first alternative that fits wins: with km in
    // front, "5 km/h" would match only as "5 km", and the replacement below would give "<5 km>/h".
    std::vector<std::string> aliases = {"km/h", "km", "m"};  // longest first
    std::string alt;
    for (const auto& a : aliases) alt += (alt.empty() ? "" : "|") + regex_escape(a);
    return "[0-9]+ ?(?:" + alt + ")";
  });
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(units.find_all("5 km/h 3km 2 m").size(), 3u);
  EXPECT_EQ(units.replace_all("5 km/h", "<$0>"), "<5 km/h>");
  // Two searches have run by now, but the pattern was assembled once and kept.
  EXPECT_EQ(builds, 1);

  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void. The exception must not reach the caller: ok() answers false, as for a pattern that does
  // not compile.
  const LazyRegex throws([]() -> std::string { throw std::runtime_error("no table"); });
  EXPECT_FALSE(throws.ok());
}

TEST(LazyRegex, ConcurrentFirstUseCompilesOnceAndMatchesEverywhere) {
  static const LazyRegex email(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})");
  constexpr int kThreads = 8;
  // Holds the threads back until all eight have arrived, so that their first calls to get() fall
  // as close together as possible.
  std::barrier start(kThreads);
  // Sized up front so that each thread writes only its own slot, which needs no lock. The slots
  // are read after the joins.
  std::vector<const Regex*> seen(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = email.get();
      const std::string text = "mail a" + std::to_string(t) + "@x.org or b@y.io, café";
      for (int i = 0; i < 200; ++i) {
        auto found = email.find_all(text);
        // The size is tested first, so found[1] is read only when it exists. The atomic counter
        // gathers failures from all threads for one check at the end.
        if (found.size() != 2 || text.substr(found[1].start, found[1].size()) != "b@y.io") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_NE(seen[0], nullptr);
  // Equal pointers show that the threads share one compiled Regex; a second compilation that
  // replaced the first would give some of them another address.
  for (const Regex* r : seen) EXPECT_EQ(r, seen[0]);
}

}  // namespace
}  // namespace tervo::engine
