#include "engine/src/detectors/code_detector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/detectors/detector_test_support.h"

namespace tervo::engine::detectors {
namespace {

using testing::Expected;
using testing::kPlain;
using testing::none;
using testing::signal;
using testing::Source;

struct CodeRow {
  std::string name;
  std::string text;
  Source source;
  Expected expected;
};

const Source kCodeSource{{ContentKind::Code, ContentKind::PlainText}, std::nullopt};

constexpr const char* kSentence = "This is a long sentence with many words inside it.";

TEST(CodeDetector, Table) {
  const std::string sentence = kSentence;
  const std::vector<CodeRow> rows = {
      {"empty", "", kPlain, none()},
      {"blank", "  \n\t ", kCodeSource, none()},
      {"json object", "{\"a\": [1, 2]}", kCodeSource, none()},
      {"json number", "42", kCodeSource, none()},
      {"json string", "\"run(x);\"", kCodeSource, none()},
      {"function", "function add(a, b) {\n  return a + b;\n}", kPlain, signal(0.58)},
      {"c program capped", "#include <stdio.h>\nint main(void) {\n  printf(\"hi\");\n  return 0;\n}",
       Source{{ContentKind::Code}, "main.c — demo"}, signal(0.95)},
      {"shell script", "#!/bin/sh\nif [ -f x ]; then\n  echo hi\nfi", kPlain, signal(0.6)},
      {"sql alone is too little", "SELECT id, name FROM users;", kPlain, none()},
      {"sql from a code source", "SELECT id, name FROM users;", kCodeSource, signal(0.58)},
      // Prose: two paragraphs of sentences, keywords notwithstanding.
      {"prose",
       "If you go for a walk today, take an umbrella with you.\n\n"
       "For the rest of the week the weather will be fine and dry.",
       kCodeSource, none()},
      // Runs of 8 words ending like a sentence are prose; 7 are not.
      {"eight words", "This sentence has exactly eight words in it.\n\nrun(x)", kCodeSource, none()},
      {"seven words", "This sentence has only seven words here.\n\nrun(x)", kCodeSource, signal(0.4)},
      // A last word holding "." and "(" is no sentence end.
      {"method call", "We fixed the bug today by calling foo.bar().\n\nrun(x)", kCodeSource, signal(0.4)},
      {"sentence end", "We fixed the bug today by calling foobar.\n\nrun(x)", kCodeSource, none()},
      // Lines in a here-document, a block comment, a docstring or a comment
      // line never count as prose.
      {"plain paragraph", sentence + "\n\nrun(x);", kCodeSource, none()},
      {"here-document", "cat <<EOF\n" + sentence + "\nEOF\nrun(x);", kPlain, signal(0.33)},
      {"block comment", "/*\n" + sentence + "\n*/\nrun(x);", kCodeSource, signal(0.58)},
      {"comment line", "// " + sentence + "\nrun(x);", kCodeSource, signal(0.58)},
      {"docstring", "def f():\n    \"\"\"\n    " + sentence + "\n    \"\"\"\n    return g(1)", kPlain, signal(0.3)},
      {"no docstring", "def f():\n\n    " + sentence + "\n\n    return g(1)", kPlain, none()},
      // Calls: commit subjects and keywords are none; a space breaks a call.
      {"commit subject", "feat(ui): add button", kCodeSource, none()},
      {"call", "print(ui): add button", kCodeSource, signal(0.4)},
      {"keyword call", "if(x) while(y)", kCodeSource, none()},
      {"spaced call", "foo (x)", kCodeSource, none()},
      // "//" after a colon is a web address, not a comment.
      {"web address", "run(x) http://example.com", kCodeSource, signal(0.4)},
      {"comment", "run(x) // note", kCodeSource, signal(0.5)},
      // Keywords alone have no structure.
      {"keywords only", "const let var", kCodeSource, none()},
      // Operator density alone: 0.15, enough only with help from the source.
      {"operators", "a == b && c != d", kPlain, none()},
      {"operators in code source", "a == b && c != d", kCodeSource, signal(0.45)},
      {"operators in a source file", "a == b && c != d", Source{{}, "main.rs — demo"}, signal(0.35)},
      {"sparse operators", "a == b and then we talk about many other things here", kCodeSource, none()},
  };
  const CodeDetector detector;
  for (const CodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    testing::expect_signal(detector, row.text, row.source, row.expected);
  }
}

TEST(CodeDetector, CountsNonOverlappingMatches) {
  const LazyRegex ab("ab");
  const LazyRegex broken("(unclosed");
  EXPECT_EQ(code_detector::count(ab, "abab ab a b"), 3u);
  EXPECT_EQ(code_detector::count(broken, "(unclosed"), 0u);
}

}  // namespace
}  // namespace tervo::engine::detectors
