// Small helpers for the format detector tables.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/core/interfaces.h"
#include "engine/src/core/types.h"

namespace tervo::engine::detectors::testing {

// A source window: its preference codes and window title.
struct Source {
  std::vector<ContentKind> preferences;
  std::optional<std::string> title;

  AppContext context() const {
    AppContext c;
    c.app_name = "Test";
    c.preferences = preferences;
    c.window_title = title;
    return c;
  }
};

// What a table row expects: no signal, or one with this format, confidence
// and `valid`.
struct Expected {
  bool present = false;
  double confidence = 0.0;
  std::optional<bool> valid;
  std::string format;
};

inline Expected none() { return {}; }
inline Expected signal(double confidence, std::optional<bool> valid = std::nullopt, std::string format = "") {
  return {true, confidence, valid, std::move(format)};
}

inline std::optional<FormatSignal> run(const FormatDetector& detector, std::string_view text,
                                       const Source& source = {}) {
  const AppContext context = source.context();
  return detector.detect(DetectInput{text, context, nullptr});
}

// Checks one row; `format` defaults to the detector's id.
inline void expect_signal(const FormatDetector& detector, std::string_view text, const Source& source,
                          const Expected& expected) {
  SCOPED_TRACE(::testing::Message() << "text: \"" << text << "\"");
  const auto got = run(detector, text, source);
  if (!expected.present) {
    EXPECT_FALSE(got.has_value()) << "unexpected signal " << (got ? got->format : "") << " "
                                  << (got ? got->confidence : 0.0);
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->format, expected.format.empty() ? std::string(detector.id()) : expected.format);
  EXPECT_DOUBLE_EQ(got->confidence, expected.confidence);
  EXPECT_EQ(got->valid, expected.valid);
  EXPECT_FALSE(got->language.has_value());
  EXPECT_FALSE(got->extension.has_value());
}

// One row of a detector table.
struct Row {
  std::string text;
  Source source;
  Expected expected;
};

inline const Source kPlain{};

inline void check_table(const FormatDetector& detector, const std::vector<Row>& rows) {
  for (const Row& row : rows) expect_signal(detector, row.text, row.source, row.expected);
}

inline std::string repeat_lines(std::string_view line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace tervo::engine::detectors::testing
