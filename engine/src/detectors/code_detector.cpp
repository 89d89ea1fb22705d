/*
 * Judges whether a text looks like source code and how strongly. CodeDetector::detect first turns
 * away empty text, valid JSON and text that is at least half prose, then adds up small scores for
 * calls, braces, statement ends, comments, SQL, shell syntax and operators. Only if that
 * structural sum is above zero do keywords, the source's preference and its title count, and a
 * total below 0.3 gives no signal. The order of the steps matters, because the shell and operator
 * scores depend on the sum reached before them. The helpers keep no state between calls; they
 * share only the constant patterns and tables.
 */
#include "engine/src/detectors/code_detector.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/json.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace code_detector {

namespace {

// Several of these, such as "type", "new" and "return", are also everyday English words, so detect
// counts them only once it has found some structure.
const LazyRegex DECL_KW_RE(
    R"re(\b(function|class|interface|enum|struct|type|import|export|const|let|var|def|fn|async|await|return|yield|public|private|protected|static|void|new)\b)re");
const LazyRegex FLOW_KW_RE(
    R"re(\b(if|else|for|while|switch|case|break|continue|try|catch|throw|do|finally|match)\b)re");
// Group 1: the called name.
const LazyRegex FUNC_CALL_RE(R"re(\b([a-zA-Z0-9_]+)\()re");
// Group 1: the type of a conventional-commit subject ("feat(ui): ...").
const LazyRegex COMMIT_PREFIX_RE(
    R"re((?m)^\s*((?:build|chore|ci|docs|feat|fix|perf|refactor|revert|style|test))\([a-zA-Z0-9_./-]*\)!?:)re");
// The brace must be the last thing on its line, so "{a}" within a sentence does not count.
const LazyRegex BLOCK_OPEN_RE(R"re((?m)\{\s*$)re");
// The line may hold nothing but the brace and one ";" or ",", so "});" does not match.
const LazyRegex BLOCK_CLOSE_RE(R"re((?m)^\s*\}[;,]?\s*$)re");
const LazyRegex SEMI_EOL_RE(R"re((?m);\s*$)re");
// Upper-case keywords only.
const LazyRegex SQL_PATTERN_RE(
    R"re(\b(SELECT\s+(\*|[a-zA-Z0-9_]+(\s*,\s*[a-zA-Z0-9_]+)*)\s+FROM\s+[a-zA-Z0-9_]+|INSERT\s+INTO\s+[a-zA-Z0-9_]+|UPDATE\s+[a-zA-Z0-9_]+\s+SET\b|DELETE\s+FROM\s+[a-zA-Z0-9_]+|CREATE\s+(TABLE|INDEX|VIEW|DATABASE)\s+[a-zA-Z0-9_]+|ALTER\s+TABLE\s+[a-zA-Z0-9_]+|DROP\s+(TABLE|INDEX|VIEW|DATABASE)\s+[a-zA-Z0-9_]+|(?:INNER|LEFT|RIGHT|FULL)\s+JOIN\s+[a-zA-Z0-9_]+))re");
// Anchored to the start of the text, not of a line. Both "#!/bin/sh" and "#! /bin/sh" match.
const LazyRegex SHEBANG_RE(R"re(\A#!\s?/\S)re");
const LazyRegex SHELL_OPEN_RE(R"re((?m)(?:;|^)[ \t]*(?:then|do)[ \t]*$)re");
// What follows must be the line end or a shell separator, which keeps out a line such as "done
// with it".
const LazyRegex SHELL_CLOSE_RE(R"re((?m)^[ \t]*(?:fi|done)[ \t]*(?:$|[;|&)<>]))re");
const LazyRegex SHELL_ONE_LINE_BLOCK_RE(
    R"re((?m);[ \t]*(?:then|do)[ \t][^\n]*;[ \t]*(?:fi|done)[ \t]*(?:$|[;|&)<>]))re");
const LazyRegex ESAC_RE(R"re((?m)(?:^|;)\s*esac\s*(?:$|[;|&)<>]))re");
const LazyRegex REDIRECT_RE(R"re([0-9]?>&[0-9]|&>|>\s?/dev/null)re");
// White space is required after the bracket, so "[ -f x ]" matches and a list like "[1, 2]" does
// not.
const LazyRegex SHELL_TEST_RE(R"re(\[\[?\s+(?:!\s+)?(?:-[a-zA-Z]{1,2}\s|"\$))re");
const LazyRegex SHELL_EXPANSION_RE(R"re(\$\{[a-zA-Z0-9_#!@*?]|\$\([a-z][a-z0-9_-]*[\s)])re");
// Single characters such as "=", "<" or "+" are left out because ordinary text uses them too: "x =
// 1" has no hit, "x += 1" has one.
const LazyRegex OPERATOR_RE(R"re(=>|->|===|!==|==|!=|<=|>=|:=|\?\.|\?\?|::|<<|>>|\+=|-=|\*=|/=|\|\||&&)re");
// Group 1: the here-document terminator.
const LazyRegex HEREDOC_OPEN_RE(R"re(<<[-~]?[ \t]*['"]?([A-Z_][A-Z0-9_]*)\b)re");

// Written without the dot and joined unescaped into CODE_EXT_RE, so an entry must not contain
// regex special characters. Keep the array size equal to the number of entries: a spare slot would
// be an empty string, and the pattern would then match any dot before a word character.
constexpr std::array<std::string_view, 62> kCodeExtensions = {
    "ts",    "tsx",    "js",    "jsx",     "mjs",  "cjs", "py",     "pyi",  "go",    "rs",     "java", "c",    "h",
    "cpp",   "cc",     "cxx",   "hpp",     "hxx",  "cs",  "kt",     "kts",  "scala", "groovy", "rb",   "php",  "phtml",
    "swift", "lua",    "r",     "dart",    "pl",   "pm",  "coffee", "sh",   "bash",  "zsh",    "fish", "ex",   "exs",
    "hs",    "lhs",    "clj",   "cljs",    "cljc", "elm", "sql",    "html", "htm",   "css",    "scss", "sass", "less",
    "vue",   "svelte", "proto", "graphql", "gql",  "tf",  "ps1",    "psm1", "psd1",  "vim"};

// The closing word boundary makes the order of the entries irrelevant: for ".cpp" the alternative
// "c" fails at the boundary and "cpp" is tried later.
const LazyRegex CODE_EXT_RE([] { return fmt::format("(?i)\\.(?:{})\\b", fmt::join(kCodeExtensions, "|")); });

// Names that FUNC_CALL_RE finds before "(" but that are no calls.
constexpr std::array<std::string_view, 23> kCallKeywords = {
    "if",     "do",     "in",     "of",     "for",     "try",      "else",      "case",
    "void",   "while",  "break",  "catch",  "throw",   "match",    "yield",     "await",
    "switch", "return", "typeof", "delete", "finally", "continue", "instanceof"};

// Both quotes take three bytes in UTF-8, which is the 3 removed in strip_closers and
// strip_wrappers.
constexpr std::string_view kRightSingleQuote = "\u2019";
constexpr std::string_view kRightDoubleQuote = "\u201D";

// Also sets next to the start of the following character, and callers loop on it, so it has to
// move forward on every path. ASCII is answered directly; the rest is decoded with ICU.
bool is_white_space_at(std::string_view text, std::size_t i, std::size_t& next) {
  const auto c0 = static_cast<unsigned char>(text[i]);
  if (c0 < 0x80) {
    next = i + 1;
    return c0 == ' ' || (c0 >= '\t' && c0 <= '\r');
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, static_cast<std::int32_t>(text.size()), c);
  next = static_cast<std::size_t>(pos);
  // U8_NEXT gives a negative value for malformed bytes, and these then count as part of a word.
  return c >= 0 && u_isUWhiteSpace(c);
}

// Words are maximal runs of characters without the White_Space property.
std::size_t count_words(std::string_view line) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < line.size(); i = next) {
    const bool space = is_white_space_at(line, i, next);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The last word of a trimmed, non-empty line.
std::string_view last_word(std::string_view line) {
  std::size_t word_start = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < line.size(); i = next) {
    // Each white space moves the start past itself, so the last one decides. A trailing space
    // would leave an empty word, hence the need for a trimmed line.
    if (is_white_space_at(line, i, next)) word_start = next;
  }
  return line.substr(word_start);
}

// Hits do not overlap: six quotes in a row hold the triple quote twice. The needle must not be
// empty, or the search would never move on.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

// Strips every trailing "’", "”", ")" and "]".
std::string_view strip_closers(std::string_view word) {
  for (;;) {
    if (word.ends_with(')') || word.ends_with(']')) {
      word.remove_suffix(1);
    } else if (word.ends_with(kRightSingleQuote) || word.ends_with(kRightDoubleQuote)) {
      word.remove_suffix(3);
    } else {
      return word;
    }
  }
}

// Strips from both ends every quote, bracket, back-quote, "’" and "”".
std::string_view strip_wrappers(std::string_view word) {
  // Returns the byte length of the wrapper, and 0 ends the stripping loop below.
  const auto wrapper_at_front = [](std::string_view w) -> std::size_t {
    if (w.empty()) return 0;
    if (std::string_view("\"'()[]`").find(w.front()) != std::string_view::npos) return 1;
    if (w.starts_with(kRightSingleQuote) || w.starts_with(kRightDoubleQuote)) return 3;
    return 0;
  };
  const auto wrapper_at_back = [](std::string_view w) -> std::size_t {
    if (w.empty()) return 0;
    if (std::string_view("\"'()[]`").find(w.back()) != std::string_view::npos) return 1;
    if (w.ends_with(kRightSingleQuote) || w.ends_with(kRightDoubleQuote)) return 3;
    return 0;
  };
  while (std::size_t n = wrapper_at_front(word)) word.remove_prefix(n);
  while (std::size_t n = wrapper_at_back(word)) word.remove_suffix(n);
  return word;
}

// Whether a line of a run ends like a sentence: its last word, without
// closing quotes and brackets, ends with ".", "!" or "?", and what stands
// before that holds nothing that reads as code.
bool ends_like_sentence(std::string_view trimmed_line) {
  // For "(see below).”" the last word is "below).”"; it loses the quote, then the full stop, then
  // the bracket, and "below" passes. "foo.bar()." is reduced to "foo.bar", whose inner dot reads
  // as code.
  std::string_view word = strip_closers(last_word(trimmed_line));
  if (word.empty()) return false;
  const char last = word.back();
  if (last != '.' && last != '!' && last != '?') return false;
  word.remove_suffix(1);
  word = strip_wrappers(word);
  if (word.empty()) return false;
  return word.find_first_of("_.()=/:<>{}") == std::string_view::npos;
}

// The line scanner: counts all words and the words of prose runs (blocks of
// consecutive ordinary lines whose last line ends like a sentence).
struct LineScan {
  // Counts the words of every line, comments and here-documents included, so prose_words is
  // weighed against the whole text.
  std::size_t total_words = 0;
  std::size_t prose_words = 0;
};

// Goes through the lines once with three states that are tested in a fixed order: open
// here-document, open block comment, open docstring. Any line that is not ordinary text ends the
// current run.
LineScan scan_lines(std::string_view t) {
  LineScan scan;
  std::size_t run_words = 0;
  bool run_is_prose = false;
  bool in_block_comment = false;
  bool in_docstring = false;
  std::optional<std::string_view> terminator;
  const auto end_run = [&] {
    // Runs under 8 words are ignored. Two lines of 5 and 4 words whose second ends in a full stop
    // add 9.
    if (run_is_prose && run_words >= 8) scan.prose_words += run_words;
    run_words = 0;
    run_is_prose = false;
  };

  for (const std::string_view line : split_lines(t)) {
    const std::size_t words = count_words(line);
    scan.total_words += words;
    const std::string_view l = trim(line);
    if (terminator) {
      // Compared with the trimmed line, so an indented terminator also closes it. Without a
      // terminator the rest of the text counts as here-document and adds no prose.
      if (l == *terminator) terminator.reset();
      end_run();
      continue;
    }
    if (in_block_comment) {
      if (contains(l, "*/")) in_block_comment = false;
      end_run();
      continue;
    }
    // An odd number of triple quotes opens or closes a docstring, while a line with two opens and
    // closes it at once.
    const std::size_t quotes = count_occurrences(l, "\"\"\"") + count_occurrences(l, "'''");
    if (in_docstring) {
      if (quotes % 2 == 1) in_docstring = false;
      end_run();
      continue;
    }
    if (quotes > 0) {
      in_docstring = quotes % 2 == 1;
      end_run();
      continue;
    }
    if (l.empty() || l.front() == '#' || l.front() == ';') {
      end_run();
      continue;
    }
    if (l.starts_with("//") || l.starts_with("/*") || l.starts_with("--")) {
      if (l.starts_with("/*") && !contains(l, "*/")) in_block_comment = true;
      end_run();
      continue;
    }
    if (contains(l, "<<")) {
      if (auto caps = HEREDOC_OPEN_RE.captures(l); caps && caps->group(1)) {
        const Span name = *caps->group(1);
        // A view into the scanned line and not a copy, so it relies on the text outliving the
        // scan.
        terminator = l.substr(name.start, name.size());
        end_run();
        continue;
      }
    }
    run_words += words;
    // Overwritten by each line of the run, so only the last one decides whether the run is prose.
    run_is_prose = ends_like_sentence(l);
  }
  // The last run has no following line to end it, so it is closed here.
  end_run();
  return scan;
}

double declaration_score(std::size_t n) {
  if (n >= 3) return 0.25;
  if (n == 2) return 0.2;
  if (n == 1) return 0.1;
  return 0.0;
}

// A single hit scores nothing, as words like "if" and "for" turn up in plain sentences.
double flow_score(std::size_t n) {
  if (n >= 3) return 0.15;
  if (n == 2) return 0.1;
  return 0.0;
}

// Calls found by FUNC_CALL_RE, leaving out commit-subject types and
// keywords; counting stops at 3, the top of the scale.
std::size_t count_calls(std::string_view t) {
  if (!contains(t, "(")) return 0;        // every call has one
  std::vector<std::size_t> commit_types;  // ascending: matches come in order
  COMMIT_PREFIX_RE.for_each(t, [&](const Captures& caps) {
    if (auto type = caps.group(1)) commit_types.push_back(type->start);
    return true;
  });
  std::size_t calls = 0;
  FUNC_CALL_RE.for_each(t, [&](const Captures& caps) {
    const auto name = caps.group(1);
    if (!name) return true;
    // In "feat(ui): add" the call pattern also finds "feat(", at the very position noted above,
    // and it is skipped here.
    if (std::binary_search(commit_types.begin(), commit_types.end(), name->start)) return true;
    const std::string_view text = t.substr(name->start, name->size());
    if (std::find(kCallKeywords.begin(), kCallKeywords.end(), text) != kCallKeywords.end()) return true;
    // Returning false stops the search, so the result is at most 3.
    return ++calls < 3;
  });
  return calls;
}

// Whether the text holds one of the upper-case keywords every SQL statement
// the pattern knows starts with.
bool may_hold_sql(std::string_view t) {
  static constexpr std::array<std::string_view, 8> kKeywords = {"SELECT", "INSERT", "UPDATE", "DELETE",
                                                                "CREATE", "ALTER",  "DROP",   "JOIN"};
  // True only allows SQL_PATTERN_RE to run, false rules it out. A statement added to that pattern
  // needs its keyword here as well, or it would never be tried.
  return std::ranges::any_of(kKeywords, [&](std::string_view k) { return contains(t, k); });
}

bool has_comment_marker(std::string_view t) {
  if (contains(t, "/*") || contains(t, "#!") || t.starts_with("//")) return true;
  // A "//" after a colon is the scheme separator of a web address.
  for (std::size_t p = t.find("//", 1); p != std::string_view::npos; p = t.find("//", p + 1)) {
    if (t[p - 1] != ':') return true;
  }
  return false;
}

// structural is the sum detect has reached so far. Redirects, tests and expansions are weak hints,
// and count only beside a shebang, a shell block or other structure.
double shell_score(std::string_view t, double structural) {
  // Each pattern runs only where the text holds the bytes it needs.
  const bool opens = contains(t, "then") || contains(t, "do");
  const bool shebang = t.starts_with("#!") && SHEBANG_RE.is_match(t);
  const bool block = (opens && (contains(t, "fi") || contains(t, "done")) && SHELL_OPEN_RE.is_match(t) &&
                      SHELL_CLOSE_RE.is_match(t)) ||
                     (opens && contains(t, ";") && SHELL_ONE_LINE_BLOCK_RE.is_match(t)) ||
                     (contains(t, "esac") && ESAC_RE.is_match(t));
  const int k = int{contains(t, ">") && REDIRECT_RE.is_match(t)} + int{contains(t, "[") && SHELL_TEST_RE.is_match(t)} +
                int{contains(t, "$") && SHELL_EXPANSION_RE.is_match(t)};
  // A shebang with a block and two hints gives 0.4 + 0.2 = 0.6; without the block it would be 0.4.
  if (shebang) return (block ? 0.4 : 0.2) + 0.1 * k;
  if (block || structural > 0.0) return (block ? 0.2 : 0.0) + 0.1 * k;
  return 0.0;
}

std::size_t saturating_times(std::size_t a, std::size_t b) {
  // Tests by division, before the product could wrap around; a zero is let through first as it
  // can't be divided by.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
  return a * b;
}

}  // namespace

// A pattern that is not ok counts as having no matches.
std::size_t count(const LazyRegex& pattern, std::string_view text) { return pattern.ok() ? pattern.count(text) : 0; }

}  // namespace code_detector

std::optional<FormatSignal> CodeDetector::detect(const DetectInput& input) const {
  using namespace code_detector;
  const std::string_view t = trim(input.text);
  if (t.empty()) return std::nullopt;
  // Indented JSON has lines that end in "{" and lines with only "}", which would score as code
  // blocks below.
  if (json::is_valid(t)) return std::nullopt;

  const LineScan scan = scan_lines(t);
  // With 60 words in all, 30 words of prose are enough to turn the text away and 29 are not.
  if (scan.prose_words > 0 && 2 * scan.prose_words >= scan.total_words) return std::nullopt;

  // The structure first: without any, the keywords do not matter. Each
  // pattern runs only where the text holds the bytes it needs.
  const std::size_t calls = count_calls(t);
  double structural = calls >= 3 ? 0.2 : (calls >= 1 ? 0.1 : 0.0);
  const bool block_open = contains(t, "{") && BLOCK_OPEN_RE.is_match(t);
  const bool block_close = contains(t, "}") && BLOCK_CLOSE_RE.is_match(t);
  if (block_open && block_close) {
    structural += 0.2;
  } else if (block_open || block_close) {
    structural += 0.1;
  }
  const std::size_t statement_ends = contains(t, ";") ? count_up_to(SEMI_EOL_RE, t, 3) : 0;
  if (statement_ends >= 3) {
    structural += 0.15;
  } else if (statement_ends >= 1) {
    structural += 0.08;
  }
  if (has_comment_marker(t)) structural += 0.1;
  if (may_hold_sql(t) && SQL_PATTERN_RE.is_match(t)) structural += 0.2;
  // Has to come after the scores above, since their sum decides whether shell hints count on their
  // own.
  structural += shell_score(t, structural);
  // Operators: one is enough next to other structure; alone they must be
  // at least 2 and dense (12 per word or more), so counting stops there.
  // Every operator holds one of these bytes.
  const bool operator_bytes = contains_any_of(t, "=-<>!:?|&+*/");
  if (structural > 0.0) {
    if (operator_bytes && count_up_to(OPERATOR_RE, t, 1) >= 1) structural += 0.15;
  } else if (operator_bytes) {
    // Rounded up, so 30 words need 3 operators: with 2 the test below compares 24 with 30 and
    // fails.
    const std::size_t needed = std::max<std::size_t>(2, (scan.total_words + 11) / 12);
    const std::size_t operators = count_up_to(OPERATOR_RE, t, needed);
    if (operators >= 2 && saturating_times(12, operators) >= scan.total_words) structural += 0.15;
  }
  // An exact comparison works because the sum starts at zero and only positive amounts change it.
  if (structural == 0.0) return std::nullopt;

  const double declarations = declaration_score(count_up_to(DECL_KW_RE, t, 3));
  const double flow = flow_score(count_up_to(FLOW_KW_RE, t, 3));
  double total = declarations + flow + structural;
  // The hints from the source come after the structure check, so they can lift a weak result but
  // never make a signal from text without structure.
  if (prefers(input.source, ContentKind::Code)) total += 0.3;
  if (title_matches(input.source, CODE_EXT_RE)) total += 0.2;
  // One call and three declaration keywords give 0.1 + 0.25 = 0.35 and pass; one call and one
  // keyword give 0.2 and need a hint from the source.
  if (total < 0.3) return std::nullopt;
  return make_signal("code", FormatCategory::Code, rounded_confidence(total));
}

}  // namespace tervo::engine::detectors
