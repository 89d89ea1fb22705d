// The built-in detectors inside the engine's detection pipeline.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/create.h"

namespace tervo::engine {
namespace {

struct Seen {
  std::string format;
  double confidence;
  std::optional<std::string> language;
  std::optional<std::string> extension;

  friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> formats_of(const TervoEngine& engine, std::string text, std::string app = "",
                             std::optional<std::string> title = std::nullopt) {
  const Detection d = engine.detect(RawInput{std::move(text), RawWindowInfo{std::move(app), std::move(title), {}}, {}});
  std::vector<Seen> seen;
  for (const auto& s : d.formats) seen.push_back({s.format, s.confidence, s.language, s.extension});
  return seen;
}

TEST(DetectorPipeline, BuiltInDetectorsInPlace) {
  const TervoEngine engine = create_tervo_engine();
  // Markdown suppresses the JSON signal of the same text.
  EXPECT_EQ(formats_of(engine, "{\"a\": \"**bold** and [l](u)\"}"),
            (std::vector<Seen>{{"markdown", 0.5, std::nullopt, "md"}}));
  // Code gets its language from the heuristic profiles, and the extension.
  EXPECT_EQ(formats_of(engine, "def f(self):\n    return self.x"), (std::vector<Seen>{{"code", 0.3, "python", "py"}}));
  EXPECT_EQ(formats_of(engine, "export const a = 1;\nimport { b } from './b';"),
            (std::vector<Seen>{{"code", 0.33, "javascript", "js"}}));
  // In a code editor the file name in the title names the language first.
  const auto in_editor = formats_of(engine, "fn main() {\n    run(1);\n}", "Code", "lib.rs — demo");
  ASSERT_FALSE(in_editor.empty());
  EXPECT_EQ(in_editor.front().language, "rust");
  EXPECT_EQ(in_editor.front().extension, "rs");
  // Data and text signals: extensions by format.
  EXPECT_EQ(formats_of(engine, "a,b\nc,d"), (std::vector<Seen>{{"csv", 0.5, std::nullopt, "csv"}}));
  EXPECT_EQ(formats_of(engine, "https://example.com/x"), (std::vector<Seen>{{"url", 1.0, std::nullopt, std::nullopt}}));
  EXPECT_EQ(formats_of(engine, "2024-01-15"), (std::vector<Seen>{{"timestamp", 0.8, std::nullopt, std::nullopt}}));
  EXPECT_EQ(formats_of(engine, "[1, 2]"), (std::vector<Seen>{{"json", 1.0, std::nullopt, "json"}}));
  EXPECT_EQ(formats_of(engine, "<div>hello</div>"), (std::vector<Seen>{{"html", 0.25, std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace tervo::engine
