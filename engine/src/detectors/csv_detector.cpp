#include "engine/src/detectors/csv_detector.h"

#include <algorithm>
#include <array>
#include <map>

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace csv_detector {

namespace {

// A Markdown table separator row, or any row of dashes.
const LazyRegex MD_SEP_RE(R"re(^[\s|:-]*-{2,}[\s|:-]*$)re");
// A character that cannot stand in a separator row. Looking for one first
// keeps the test linear on long rows of dashes and blanks, where the row
// pattern alone would backtrack from every dash.
const LazyRegex NOT_SEP_CHAR_RE(R"re([^\s|:-])re");
const LazyRegex CSV_TITLE_RE(R"re((?i)\.[ct]sv\b)re");

bool is_separator_row(std::string_view line) {
  return contains(line, "--") && !NOT_SEP_CHAR_RE.is_match(line) && MD_SEP_RE.is_match(line);
}

// Whether a quote that opens a tab-separated field has a proper closing quote:
// walks `span` from `pos` (just after the opening quote). A tab or the end
// fails; a quote that ends the span, or is followed by a tab or a line break,
// succeeds; a doubled quote is an escaped one.
bool tab_lookahead(std::string_view span, std::size_t pos) {
  std::size_t j = pos;
  while (j < span.size()) {
    const char c = span[j];
    if (c == '\t') return false;
    if (c == '"') {
      if (j + 1 == span.size()) return true;
      const char next = span[j + 1];
      if (next == '"') {
        j += 2;
        continue;
      }
      return next == '\t' || next == '\n' || next == '\r';
    }
    ++j;
  }
  return false;
}

// What field scanning learns about one record.
struct FieldScan {
  std::size_t fields = 1;
  // Position of the last delimiter outside quotes.
  std::optional<std::size_t> last_delimiter;
  // A "[", "]", "{" or "}" outside quotes.
  bool bracket_outside = false;
};

FieldScan scan_fields(std::string_view record, char delimiter) {
  FieldScan scan;
  const bool tab = delimiter == '\t';
  bool in_quotes = false;
  bool field_start = true;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < record.size() && record[i + 1] == '"') {
          ++i;  // an escaped quote stays inside
        } else {
          in_quotes = false;  // the next character is read outside again
        }
      }
      continue;
    }
    if (c == '"' && (!tab || (field_start && tab_lookahead(record, i + 1)))) {
      in_quotes = true;
      field_start = false;
      continue;
    }
    if (c == delimiter) {
      ++scan.fields;
      scan.last_delimiter = i;
      field_start = true;
      continue;
    }
    if (c == '[' || c == ']' || c == '{' || c == '}') scan.bracket_outside = true;
    field_start = false;
  }
  return scan;
}

std::string_view without_final_cr(std::string_view record) {
  if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
  return record;
}

constexpr std::array<char, 4> kDelimiters = {',', '\t', ';', '|'};

}  // namespace

std::vector<std::string_view> split_records(std::string_view text, char delimiter, bool quoted) {
  if (!quoted) return split_lines(text);
  std::vector<std::string_view> records;
  records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  bool in_quotes = false;
  bool field_start = true;
  std::size_t record_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') continue;
      if (i + 1 < text.size() && text[i + 1] == '"') {
        ++i;  // an escaped quote stays inside
        continue;
      }
      in_quotes = false;  // the next byte is handled outside quotes
      continue;
    }
    if (c == '"' && field_start && (delimiter != '\t' || tab_lookahead(text, i + 1))) {
      in_quotes = true;
      continue;
    }
    if (c == '\n') {
      records.push_back(without_final_cr(text.substr(record_start, i - record_start)));
      record_start = i + 1;
      field_start = true;
    } else {
      field_start = c == delimiter;
    }
  }
  if (in_quotes) return split_lines(text);
  records.push_back(without_final_cr(text.substr(record_start)));
  return records;
}

std::optional<CsvReading> best_reading(std::string_view text, bool lines_only) {
  // A delimiter that the text never holds gives every record one field,
  // which makes no reading: it is not tried (nor, without "|", the rows that
  // would forbid the pipe).
  const auto holds = [&](char delimiter) { return text.find(delimiter) != std::string_view::npos; };
  bool pipe_allowed = holds('|');
  if (pipe_allowed) {
    for (const std::string_view line : split_lines(text)) {
      if (is_separator_row(line)) {
        pipe_allowed = false;
        break;
      }
    }
  }

  std::optional<CsvReading> best;
  for (const char delimiter : kDelimiters) {
    if (!holds(delimiter) || (delimiter == '|' && !pipe_allowed)) continue;
    std::vector<std::string_view> records = split_records(text, delimiter, delimiter == '\t' || !lines_only);
    std::erase_if(records, [](std::string_view r) { return is_blank(r); });
    if (records.size() < 2) continue;

    // Field count -> records with it; walking it in ascending order makes the
    // smaller count win a tie.
    std::map<std::size_t, std::size_t> tally;
    for (const std::string_view record : records) ++tally[scan_fields(record, delimiter).fields];
    std::size_t mode = 0;
    std::size_t freq = 0;
    for (const auto& [count, records_with_it] : tally) {
      if (records_with_it > freq) {
        mode = count;
        freq = records_with_it;
      }
    }
    const std::size_t kept = records.size();
    if (mode < 2 || 4 * freq < 3 * kept) continue;

    const bool better = !best || freq * best->records.size() > best->consistent_rows * kept ||
                        (freq * best->records.size() == best->consistent_rows * kept && mode > best->columns);
    if (better) best = CsvReading{std::move(records), mode, freq, delimiter};
  }
  return best;
}

}  // namespace csv_detector

std::optional<FormatSignal> CsvDetector::detect(const DetectInput& input) const {
  using namespace csv_detector;
  const std::string_view t = trim(input.text);
  if (t.empty()) return std::nullopt;
  const bool lines_only = prefers(input.source, ContentKind::Prose);
  const std::optional<CsvReading> reading = best_reading(t, lines_only);
  if (!reading || reading->columns < 2) return std::nullopt;

  // Brackets or braces outside quotes read as code, not as a table.
  std::vector<FieldScan> scans;
  scans.reserve(reading->records.size());
  for (const std::string_view record : reading->records) {
    scans.push_back(scan_fields(record, reading->delimiter));
    if (scans.back().bracket_outside) return std::nullopt;
  }

  double column_bonus = 0.0;
  if (reading->columns == 2) {
    // A two-column reading whose last column is empty throughout is lines
    // that merely end with the delimiter.
    for (std::size_t i = 0; i < scans.size(); ++i) {
      const std::string_view record = reading->records[i];
      const std::string_view last = scans[i].last_delimiter ? record.substr(*scans[i].last_delimiter + 1) : record;
      if (!is_blank(last)) {
        column_bonus = 0.1;
        break;
      }
    }
    if (column_bonus == 0.0) return std::nullopt;
  } else if (reading->columns <= 4) {
    column_bonus = 0.2;
  } else {
    column_bonus = 0.3;
  }

  const std::size_t records = reading->records.size();
  const std::size_t consistent = reading->consistent_rows;
  double score = consistent == records ? 0.35 : (10 * consistent >= 9 * records ? 0.25 : 0.15);
  score += column_bonus;
  if (records >= 10) {
    score += 0.25;
  } else if (records >= 5) {
    score += 0.2;
  } else if (records >= 3) {
    score += 0.1;
  } else if (records == 2) {
    score += 0.05;
  }
  if (title_matches(input.source, CSV_TITLE_RE)) score += 0.2;
  if (prefers(input.source, ContentKind::Table)) score += 0.1;
  return make_signal("csv", FormatCategory::Data, rounded_confidence(score));
}

}  // namespace tervo::engine::detectors
