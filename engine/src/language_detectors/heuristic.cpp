/*
 * Scores a text against weighted regex profiles and reports the language with the highest sum, or
 * nothing when no sum reaches 0.3. detect hands the text to guess, which asks profile_score for
 * each entry of kProfiles; profile_score adds up weights from the compiled copy that
 * compiled_profiles builds on the first call. Position in kProfiles links a profile to its
 * compiled form and also settles ties. Sums are compared across profiles, so changing one weight
 * can change the answer for text in another language.
 */
#include "engine/src/language_detectors/heuristic.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::language_detectors {

namespace heuristic {

namespace {

// The export and import patterns at the end stand in the typescript profile too, with equal
// weights and in the same order. A plain module with one of each scores 0.4 + 0.45 = 0.85 in both,
// and javascript wins the tie because it comes first in kProfiles.
constexpr ProfilePattern kJavascript[] = {
    {R"re(\brequire\s*\(\s*['"])re", 0.45},
    {R"re(\bmodule\.exports\s*=)re", 0.55},
    {R"re(\bprototype\.[a-zA-Z0-9_]+\s*=\s*function)re", 0.55},
    {R"re(\bdocument\.(getElementById|querySelector|createElement)\s*\()re", 0.45},
    {R"re(\bwindow\.(location|addEventListener|onload)\b)re", 0.35},
    {R"re(\bconsole\.(log|error|warn|info)\s*\()re", 0.2},
    {R"re(\bprocess\.env\.[a-zA-Z0-9_]+)re", 0.3},
    {R"re((?m)^export\s+(?:default\s+)?(?:const|let|var|function|class|async\s+function)\b)re", 0.4},
    {R"re((?m)^import\s+[a-zA-Z0-9_*{},\s]+\s+from\s+['"][^'"]+['"])re", 0.45},
};
// Text shared with javascript needs at least one of the type-related patterns to be named
// typescript: "export const a: string" scores 0.4 + 0.2 = 0.6 here against 0.4 there.
constexpr ProfilePattern kTypescript[] = {
    {R"re(\binterface\s+[a-zA-Z0-9_]+\s*\{)re", 0.35},
    {R"re(:\s*(string|number|boolean|void|any|never|unknown)\b)re", 0.2},
    {R"re(\bimport\s+type\s)re", 0.35},
    {R"re(<T\s*(extends\s|\s*,|\s*>))re", 0.25},
    {R"re(:\s*(Record|Partial|Required|Readonly|Pick|Omit|Extract|Exclude|ReturnType)<)re", 0.3},
    {R"re(\btype\s+[a-zA-Z0-9_]+\s*=\s*\{)re", 0.3},
    {R"re(\benum\s+[a-zA-Z0-9_]+\s*\{)re", 0.3},
    {R"re((?m)^export\s+(?:default\s+)?(?:const|let|var|function|class|async\s+function)\b)re", 0.4},
    // Searched in the form without the optional "type " group, which matches
    // exactly the same texts (the class after it takes "type " as well) but
    // cannot backtrack from every import line to the end of the text.
    {R"re((?m)^import\s+(?:type\s+)?[a-zA-Z0-9_*{},\s]+\s+from\s+['"][^'"]+['"])re", 0.45,
     R"re((?m)^import\s+[a-zA-Z0-9_*{},\s]+\s+from\s+['"][^'"]+['"])re"},
};
// One line can feed several patterns: "def __init__(self):" scores 0.3 for the def and 0.3 for the
// name, 0.6 in all.
constexpr ProfilePattern kPython[] = {
    {R"re(\bdef\s+[a-zA-Z0-9_]+\s*\()re", 0.3},
    {R"re(\bfrom\s+[a-zA-Z0-9_][a-zA-Z0-9_.]*\s+import\b)re", 0.35},
    {R"re(\bif\s+__name__\s*==\s*['"]__main__['"])re", 0.55},
    {R"re(\bself\.[a-zA-Z0-9_]+)re", 0.3},
    {R"re(\belif\s)re", 0.45},
    {R"re(\b__init__\s*\()re", 0.3},
    {R"re(\blambda\s+[a-zA-Z0-9_]+)re", 0.3},
    {R"re(\bwith\s+[a-zA-Z0-9_]+.*\s+as\s+[a-zA-Z0-9_]+:)re", 0.35},
};
constexpr ProfilePattern kRust[] = {
    {R"re(\blet\s+mut\s)re", 0.45},
    {R"re(\bfn\s+[a-zA-Z0-9_]+\s*(<[^>]*>)?\s*\()re", 0.25},
    {R"re(\bimpl\s+[a-zA-Z0-9_]+)re", 0.35},
    {R"re(\buse\s+std::)re", 0.5},
    {R"re(#\[derive\()re", 0.55},
    {R"re(\bprintln!\s*\()re", 0.5},
    {R"re(\b&str\b)re", 0.4},
    {R"re(\bOption<[a-zA-Z0-9_]+>|\bResult<[a-zA-Z0-9_]+\s*,\s*[a-zA-Z0-9_]+>)re", 0.35},
    {R"re(\bpub\s+(fn|struct|enum|mod)\b)re", 0.35},
    {R"re(\bmatch\s+[a-zA-Z0-9_][a-zA-Z0-9_.]*\s*\{)re", 0.25},
};
// A package line in Java or Kotlin matches the first pattern as well. Those profiles come later in
// kProfiles, so they need more than 0.55 from their own patterns to get ahead.
constexpr ProfilePattern kGo[] = {
    {R"re((?m)^package\s+[a-zA-Z0-9_]+)re", 0.55},
    {R"re(\bfunc\s+[a-zA-Z0-9_]+\s*\()re", 0.25},
    {R"re(\bfmt\.[a-zA-Z0-9_]+\()re", 0.45},
    {R"re(:=)re", 0.25},
    {R"re(\bgo\s+func\s*\()re", 0.55},
    {R"re(\bdefer\s)re", 0.4},
    {R"re(\bchan\b)re", 0.4},
    {R"re((?m)^import\s+\()re", 0.5},
};
// "extends" alone gives 0.25, under the 0.3 bar, as other languages with classes use the word too.
constexpr ProfilePattern kJava[] = {
    {R"re(\bpublic\s+(static\s+)?class\s+[a-zA-Z0-9_]+)re", 0.4},
    {R"re(\bSystem\.out\.print(ln)?\s*\()re", 0.55},
    {R"re(\bimport\s+java\.)re", 0.55},
    {R"re(\bextends\s+[a-zA-Z0-9_]+\b)re", 0.25},
    {R"re(@Override\b)re", 0.5},
    {R"re(\bthrows\s+[a-zA-Z0-9_]+)re", 0.45},
    {R"re(\bpublic\s+static\s+void\s+main\s*\()re", 0.65},
};
// The include pattern demands a ".h" name, so <vector> counts for cpp only. "int main()" with
// empty parentheses does not match; it takes "void" or "int argc". NULL (0.15) and #define (0.2)
// fall short of 0.3 singly but pass it together.
constexpr ProfilePattern kC[] = {
    {R"re(#include\s+<[a-z_]+\.h>)re", 0.45},
    {R"re(\bint\s+main\s*\(\s*(void|int\s+argc))re", 0.55},
    {R"re(\b(malloc|calloc|realloc|free)\s*\()re", 0.45},
    {R"re(\bprintf\s*\()re", 0.3},
    {R"re(\btypedef\s+struct\b)re", 0.5},
    {R"re(#define\s+[a-zA-Z0-9_]+)re", 0.2},
    {R"re(\bNULL\b)re", 0.15},
};
constexpr ProfilePattern kCpp[] = {
    {R"re(#include\s+<(iostream|vector|string|map|set|algorithm|memory|functional|utility)>)re", 0.55},
    {R"re(\bstd::)re", 0.45},
    {R"re(\bcout\s*<<)re", 0.55},
    {R"re(\btemplate\s*<)re", 0.5},
    {R"re(\bnullptr\b)re", 0.5},
    {R"re(\bauto\s+[a-zA-Z0-9_]+\s*=)re", 0.25},
};
// The namespace pattern fits C++ as well. cpp stands earlier in kProfiles, so 0.5 from its own
// patterns is enough to stay ahead of a lone namespace match here.
constexpr ProfilePattern kCsharp[] = {
    {R"re(\busing\s+System(\.[a-zA-Z0-9_]+)*\s*;)re", 0.5},
    {R"re(\bnamespace\s+[a-zA-Z0-9_]+)re", 0.5},
    {R"re(\bConsole\.(Write|WriteLine)\s*\()re", 0.55},
    {R"re(\basync\s+Task(<[a-zA-Z0-9_,\s<>?]*>)?\s+[a-zA-Z0-9_]+\s*\()re", 0.45},
    {R"re(\[([a-zA-Z0-9_]+)?\]\s*\n\s*(public|private|protected))re", 0.35},
    {R"re(\bvar\s+[a-zA-Z0-9_]+\s*=\s*new\b)re", 0.3},
    {R"re(\.(Where|Select|FirstOrDefault|ToList|Any)\s*\()re", 0.35},
};
// Ruby's require is matched with the quote straight after white space, while the javascript
// pattern wants a parenthesis first, so a single call cannot count for both.
constexpr ProfilePattern kRuby[] = {
    {R"re(\battr_(accessor|reader|writer)\b)re", 0.6},
    {R"re(\bdo\s*\|[^|]+\|)re", 0.45},
    {R"re(\bputs\s)re", 0.3},
    {R"re(\brequire\s+['"])re", 0.2},
    {R"re(\bnil\b)re", 0.15},
    {R"re(\bclass\s+[a-zA-Z0-9_]+\s*<\s*[a-zA-Z0-9_]+)re", 0.35},
    {R"re(\.(each|map|select|reject|reduce)\s*\{)re", 0.4},
    {R"re(@[a-zA-Z0-9_]+\s*=)re", 0.2},
};
// "$name" also matches in the shell profile, but with 0.15 instead of 0.4. A shell text with
// variables therefore needs more than 0.25 from its other patterns to beat this one.
constexpr ProfilePattern kPhp[] = {
    {R"re(<\?php)re", 0.7},
    {R"re(\$[a-zA-Z0-9_]+)re", 0.4},
    {R"re(\becho\s+)re", 0.2},
    {R"re(->[a-zA-Z0-9_]+\s*\()re", 0.15},
    {R"re(\bnew\s+[a-zA-Z0-9_]+\s*\()re", 0.1},
};
constexpr ProfilePattern kSwift[] = {
    {R"re(\bimport\s+(UIKit|Foundation|SwiftUI|AppKit|Combine)\b)re", 0.65},
    {R"re(\bguard\s+let\s|\bif\s+let\s)re", 0.45},
    {R"re(@IBOutlet\b|@IBAction\b)re", 0.65},
    {R"re(\boverride\s+func\b)re", 0.45},
    {R"re(\bvar\s+[a-zA-Z0-9_]+:\s*[a-zA-Z0-9_]+(\?|!)?\s*[={])re", 0.2},
};
// "?." is optional chaining in TypeScript and Swift too; at 0.25 it cannot name Kotlin without a
// second match.
constexpr ProfilePattern kKotlin[] = {
    {R"re(\bdata\s+class\s+[a-zA-Z0-9_]+)re", 0.6},
    {R"re(\bcompanion\s+object\b)re", 0.65},
    {R"re(\?\.)re", 0.25},
    {R"re(\bimport\s+(kotlin|android|androidx)\.)re", 0.55},
    {R"re(\bwhen\s*\()re", 0.35},
    {R"re(\bsuspend\s+fun\b)re", 0.55},
    {R"re(\bfun\s+[a-zA-Z0-9_]+\s*\()re", 0.25},
    {R"re(\b(listOf|mapOf|setOf)\s*\()re", 0.5},
};
// "done" is also an everyday English word, so that pattern stays at 0.2, below the bar by itself.
// In the patterns ending in "$", (?m) lets it match at the end of a line rather than only at the
// end of the text.
constexpr ProfilePattern kShell[] = {
    {R"re((?m)^#!/bin/(bash|sh|zsh|fish))re", 0.65},
    {R"re((?m)^#!/usr/bin/env\s+(bash|sh|zsh))re", 0.6},
    {R"re(\bif\s+\[\[?\s)re", 0.45},
    {R"re(\$\{?[a-zA-Z0-9_]+\}?)re", 0.15},
    {R"re(\bexport\s+[a-zA-Z0-9_]+=)re", 0.4},
    {R"re(\b(grep|awk|sed)\s)re", 0.25},
    {R"re(\bfi\b|\bdone\b)re", 0.2},
    {R"re((?m);[ \t]*(?:then|do)(?:[ \t]|$))re", 0.35},
    {R"re((?m)^[ \t]*esac\b)re", 0.4},
    {R"re((?m);;[ \t]*$)re", 0.3},
};
// Keywords match in any case, so Python's "from os import path" scores 0.25 here, below both the
// bar and Python's own 0.35. The SELECT pattern stops at a semicolon and spans at most 200
// characters, which keeps it from joining words of separate statements.
constexpr ProfilePattern kSql[] = {
    {R"re((?i)\bSELECT\b[^;]{0,200}?\bFROM\b)re", 0.3},
    {R"re((?i)\bFROM\s+[a-zA-Z0-9_]+)re", 0.25},
    {R"re((?i)\bWHERE\s)re", 0.2},
    {R"re((?i)\bINSERT\s+INTO\b)re", 0.5},
    {R"re((?i)\bCREATE\s+TABLE\b)re", 0.55},
    {R"re((?i)\bALTER\s+TABLE\b)re", 0.5},
    {R"re((?i)\b(INNER|LEFT|RIGHT|FULL)\s+JOIN\s+[a-zA-Z0-9_]+)re", 0.45},
    {R"re((?i)\bGROUP\s+BY\b)re", 0.45},
    {R"re((?i)\bORDER\s+BY\b)re", 0.45},
};
constexpr ProfilePattern kHtml[] = {
    {R"re((?i)<!DOCTYPE\s+html)re", 0.7},
    {R"re(<html\b)re", 0.45},
    {R"re(<(head|body|div|span|p|a|script|style|link|meta)\b)re", 0.25},
    {R"re(\bclass=["'][a-zA-Z0-9_\s-]+["'])re", 0.2},
};
// For ".box { color: red; margin: 4px; }" the sum is 0.25 + 0.2 + 0.2 = 0.65: the two properties
// satisfy one pattern, which counts once.
constexpr ProfilePattern kCss[] = {
    {R"re(@media\s)re", 0.5},
    {R"re(:hover\b|:focus\b|:nth-child\s*\(|:not\s*\(|:active\b|:visited\b)re", 0.45},
    {R"re(\b(margin|padding|background|font-size|color|display|position)\s*:)re", 0.25},
    {R"re([0-9]+(px|em|rem|vh|vw)\b)re", 0.2},
    {R"re(\.([a-zA-Z0-9_-]+)\s*\{)re", 0.2},
    {R"re(#([a-zA-Z0-9_-]+)\s*\{)re", 0.2},
    {R"re(@(keyframes|import|charset|font-face)\b)re", 0.45},
};
// A "# text" line is a comment in Python, Ruby and shell, yet scores 0.35 as a heading. Those
// profiles stand earlier in kProfiles, so reaching 0.35 themselves is enough to win.
constexpr ProfilePattern kMarkdown[] = {
    {R"re((?m)^#{1,6}\s+\S)re", 0.35}, {R"re(\*\*[a-zA-Z0-9_\s]+\*\*)re", 0.3},
    {R"re((?m)^```)re", 0.4},          {R"re(\[[a-zA-Z0-9_\s]+\]\(https?://)re", 0.5},
    {R"re((?m)^>\s+\S)re", 0.3},       {R"re(!\[[a-zA-Z0-9_\s]*\]\()re", 0.4},
};
constexpr ProfilePattern kDockerfile[] = {
    {R"re((?m)^FROM\s+\S)re", 0.65},       {R"re((?m)^RUN\s+)re", 0.4},
    {R"re((?m)^(COPY|ADD)\s+)re", 0.35},   {R"re((?m)^(CMD|ENTRYPOINT)\s+)re", 0.5},
    {R"re((?m)^EXPOSE\s+[0-9]+)re", 0.45}, {R"re((?m)^(ENV|ARG)\s+[a-zA-Z0-9_]+)re", 0.3},
    {R"re((?m)^WORKDIR\s+)re", 0.4},
};
constexpr ProfilePattern kLua[] = {
    {R"re(\blocal\s+[a-zA-Z0-9_]+)re", 0.25},
    {R"re(\b(pairs|ipairs)\s*\()re", 0.5},
    {R"re(\btable\.[a-zA-Z0-9_]+\s*\()re", 0.4},
    {R"re(\bfunction\s+[a-zA-Z0-9_]+:[a-zA-Z0-9_]+\s*\()re", 0.55},
    {R"re(\b(tostring|tonumber|type|rawget|rawset)\s*\()re", 0.4},
    {R"re(--[^\n]*)re", 0.1},
};

// Appending is the least disruptive change: moving an entry changes who wins a tie and the index
// that profile_score expects. The size must follow the list, since too many entries do not compile
// and too few leave a nameless profile that scores 0.
constexpr std::array<Profile, 20> kProfiles = {{
    {"javascript", kJavascript},
    {"typescript", kTypescript},
    {"python", kPython},
    {"rust", kRust},
    {"go", kGo},
    {"java", kJava},
    {"c", kC},
    {"cpp", kCpp},
    {"csharp", kCsharp},
    {"ruby", kRuby},
    {"php", kPhp},
    {"swift", kSwift},
    {"kotlin", kKotlin},
    {"shell", kShell},
    {"sql", kSql},
    {"html", kHtml},
    {"css", kCss},
    {"markdown", kMarkdown},
    {"dockerfile", kDockerfile},
    {"lua", kLua},
}};

// The compiled profiles, built once on first use; a pattern that does not
// compile stays in its place and never matches.
struct CompiledProfile {
  std::vector<std::pair<std::optional<Regex>, double>> patterns;
};

// The function-local static is initialized once even when several threads make the first call, and
// the list is only read afterwards.
const std::vector<CompiledProfile>& compiled_profiles() {
  static const std::vector<CompiledProfile> profiles = [] {
    std::vector<CompiledProfile> built;
    built.reserve(kProfiles.size());
    for (const Profile& profile : kProfiles) {
      CompiledProfile compiled;
      for (const ProfilePattern& p : profile.patterns) {
        // The search form wins when there is one; in these tables only the typescript import
        // pattern has it. The weight is stored beside the regex, so a failed compile shifts no
        // other pair.
        compiled.patterns.emplace_back(Regex::compile(p.search.empty() ? p.text : p.search), p.weight);
      }
      built.push_back(std::move(compiled));
    }
    return built;
  }();
  return profiles;
}

}  // namespace

std::span<const Profile> profiles() { return kProfiles; }

// An index beyond the last profile throws std::out_of_range through at().
double profile_score(std::size_t profile, std::string_view text) {
  double score = 0.0;
  for (const auto& [regex, weight] : compiled_profiles().at(profile).patterns) {
    // A pattern adds its weight once, however often it occurs. Sums can therefore exceed 1 but do
    // not grow with repetition in a long text.
    if (regex && regex->is_match(text)) score += weight;
  }
  return score;
}

std::optional<LanguageGuess> guess(std::string_view text) {
  // Blank text returns before any regex is run or compiled.
  if (detectors::trim(text).empty()) return std::nullopt;
  std::optional<std::size_t> best;
  double best_score = 0.0;
  for (std::size_t i = 0; i < kProfiles.size(); ++i) {
    const double score = profile_score(i, text);
    // The strict comparison keeps the earlier profile on equal scores. The bar is inclusive, so a
    // single 0.3 match such as "printf(" can be enough.
    if (score >= 0.3 && (!best || score > best_score)) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  // Rounding comes after the choice, so two scores that differ only slightly are still ranked by
  // their exact sums.
  return LanguageGuess{std::string(kProfiles[*best].language), detectors::rounded_confidence(best_score)};
}

}  // namespace heuristic

std::optional<LanguageGuess> HeuristicLanguageDetector::detect(const DetectInput& input,
                                                               const FormatSignal& /*signal*/) const {
  return heuristic::guess(input.text);
}

}  // namespace tervo::engine::language_detectors
