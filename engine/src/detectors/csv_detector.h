// Format detector "csv" and the delimited-table reader it is built on.
//
// `split_records` cuts a text into records (quoted fields may span lines, or
// not) and `best_reading` tries the delimiters ",", tab, ";" and "|" and picks
// the most consistent reading of the text as a table. The text action that
// turns CSV into a Markdown table reads tables with the same two functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::detectors {

class CsvDetector final : public FormatDetector {
 public:
  std::string_view id() const override { return "csv"; }
  std::int32_t priority() const override { return 20; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override;
};

namespace csv_detector {

// One reading of a text as a table.
struct CsvReading {
  // The records that are not blank, as slices of the input, in order.
  std::vector<std::string_view> records;
  // The most frequent field count among `records` (at least 2).
  std::size_t columns = 0;
  // How many of `records` have exactly `columns` fields.
  std::size_t consistent_rows = 0;
  // ',', '\t', ';' or '|'.
  char delimiter = ',';
};

// The records of `text`, in order, quotes and delimiters kept. With `quoted`
// false they are the lines of the text. With `quoted` true a quoted field may
// hold line breaks (for the tab delimiter a quote opens a field only when a
// proper closing quote follows); a text that ends inside an open quote falls
// back to its lines, and a final line feed gives a final empty record.
std::vector<std::string_view> split_records(std::string_view text, char delimiter, bool quoted);

// The most consistent reading of `text` (already trimmed) as a table, or
// nothing. `lines_only`: records of ",", ";" and "|" readings are plain lines
// (tab-separated text is always read with quoting); callers pass whether the
// source context prefers prose.
std::optional<CsvReading> best_reading(std::string_view text, bool lines_only);

}  // namespace csv_detector

}  // namespace tervo::engine::detectors
