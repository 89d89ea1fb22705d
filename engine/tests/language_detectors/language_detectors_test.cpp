/*
 * Runs tables of texts and window titles through two language detectors and checks the guess that
 * comes back. Each row goes through ask(), which wraps it in a detector's input, and the answer
 * goes to expect_guess(), where a row without a language demands that there is no guess. The last
 * two tests leave the detectors aside and check the heuristic profile table itself: its size and
 * order, that its patterns compile, and that they agree with their search forms.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/core/regex.h"
#include "engine/src/language_detectors/extension.h"
#include "engine/src/language_detectors/heuristic.h"

namespace tervo::engine::language_detectors {
namespace {

// With no language set, the row expects no guess and the confidence is not compared, so
// {std::nullopt} is a complete entry.
struct Expected {
  std::optional<std::string> language;
  double confidence = 0.0;
};

// The format signal is the same in every call, so for one detector the answer can differ only
// through the text and the title.
std::optional<LanguageGuess> ask(const LanguageDetector& detector, std::string_view text,
                                 std::optional<std::string> title) {
  AppContext source;
  source.category = AppCategory::CodeEditor;
  source.window_title = std::move(title);
  const FormatSignal signal{"code", FormatCategory::Code, 0.5, std::nullopt, std::nullopt, std::nullopt};
  return detector.detect(DetectInput{text, source, nullptr}, signal);
}

void expect_guess(const std::optional<LanguageGuess>& got, const Expected& expected) {
  if (!expected.language) {
    // gtest evaluates the streamed part only when the assertion fails, so got is dereferenced here
    // only when it holds a guess.
    EXPECT_FALSE(got.has_value()) << got->language;
    return;
  }
  // ASSERT leaves this helper, not the calling test: the lines below never dereference an empty
  // optional, and the caller's loop goes on to its next row.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->language, *expected.language);
  EXPECT_DOUBLE_EQ(got->confidence, expected.confidence);
}

TEST(ExtensionLanguageDetector, ReadsTheFileNameInTheTitle) {
  struct Row {
    std::optional<std::string> title;
    Expected expected;
  };
  // "LIB.RS:42" needs letter case, the leading marker and the line number to be ignored;
  // "component.test.tsx" needs the last extension to decide.
  const std::vector<Row> rows = {
      {"main.rs", {"rust", 0.75}},
      {"● LIB.RS:42 — demo", {"rust", 0.75}},
      {"component.test.tsx - app", {"typescript", 0.75}},
      {"Dockerfile", {"dockerfile", 0.75}},
      {"MAKEFILE — demo", {"makefile", 0.75}},
      {"Podfile", {"ruby", 0.75}},
      {"src/handler.go", {"go", 0.75}},
      {"README", {std::nullopt}},
      {"notes.", {std::nullopt}},
      {"backup.tar.gz", {std::nullopt}},
      {"project - Visual Studio Code", {std::nullopt}},
      {"", {std::nullopt}},
      {std::nullopt, {std::nullopt}},
  };
  const ExtensionLanguageDetector detector;
  EXPECT_TRUE(detector.uses_file_name());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title.value_or("<none>"));
    // The text is never read.
    expect_guess(ask(detector, "fn main() {}", row.title), row.expected);
  }
}

TEST(HeuristicLanguageDetector, ScoresProfiles) {
  struct Row {
    std::string text;
    Expected expected;
  };
  const std::vector<Row> rows = {
      {"x = NULL", {std::nullopt}},
      {"   \n ", {std::nullopt}},
      // The same score for JavaScript and TypeScript: the earlier profile.
      {"export const a = 1;\nimport { b } from './b';", {"javascript", 0.85}},
      {"#include <stdio.h>\nint main(void) {\n  return 0;\n}", {"c", 0.95}},
      {"def f(self):\n    return self.x", {"python", 0.6}},
      {"fn main() {\n    let mut x = 1;\n    println!(\"{}\", x);\n}", {"rust", 0.95}},
      {"package main\n\nfunc main() {}", {"go", 0.8}},
      {"SELECT id FROM users WHERE id = 1 ORDER BY id", {"sql", 0.95}},
      {"FROM debian:12\nRUN apt-get update", {"dockerfile", 0.95}},
      {"local t = {}\nfor k, v in pairs(t) do end", {"lua", 0.75}},
      {"#!/bin/bash\necho $HOME", {"shell", 0.8}},
      {"interface A {\n  b: string\n}", {"typescript", 0.55}},
  };
  const HeuristicLanguageDetector detector;
  EXPECT_FALSE(detector.uses_file_name());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each row is asked under the title "main.rs", so a detector that used the file name would be
    // drawn to rust in the rows that expect something else.
    expect_guess(ask(detector, row.text, "main.rs"), row.expected);
  }
}

TEST(HeuristicLanguageDetector, ProfileTable) {
  const auto profiles = heuristic::profiles();
  // This must stop the test, as front() and back() are undefined on an empty table. Order matters
  // too: on equal scores the earlier profile wins.
  ASSERT_EQ(profiles.size(), 20u);
  EXPECT_EQ(profiles.front().language, "javascript");
  EXPECT_EQ(profiles.back().language, "lua");
  std::size_t patterns = 0;
  for (const auto& profile : profiles) {
    patterns += profile.patterns.size();
    for (const auto& p : profile.patterns) {
      std::string error;
      EXPECT_TRUE(Regex::compile(p.text, &error)) << profile.language << ": " << error;
      if (!p.search.empty()) {
        EXPECT_TRUE(Regex::compile(p.search, &error)) << profile.language << ": " << error;
      }
    }
  }
  // An exact total: whoever adds or removes a pattern has to change this number as well.
  EXPECT_EQ(patterns, 146u);
}

// The typescript import pattern is searched in a form without its optional
// "type " group; both must accept and refuse the same texts.
TEST(HeuristicLanguageDetector, EquivalentSearchFormsAgree) {
  const std::vector<std::string> texts = {
      "import type { A } from './a'",
      "import { A } from \"./a\"",
      "import type A from 'a'",
      "import typeA from 'a'",
      "import type\nfrom 'x'",
      "import type from 'x'",
      "import\ttype\t* from 'x'",
      "import A from ''",
      "  import A from 'a'",
      "x\nimport A, { B } from 'a'",
      "import A from 'a",
      "import 'side-effect'",
      "import type { A }",
  };
  for (const auto& profile : heuristic::profiles()) {
    for (const auto& p : profile.patterns) {
      // An empty search form means the pattern has no second form to compare.
      if (p.search.empty()) continue;
      const auto written = Regex::compile(p.text);
      const auto searched = Regex::compile(p.search);
      ASSERT_TRUE(written && searched);
      for (const auto& text : texts) {
        EXPECT_EQ(written->is_match(text), searched->is_match(text)) << p.text << " on " << text;
      }
    }
  }
}

}  // namespace
}  // namespace tervo::engine::language_detectors
