/*
 * Conversion runs in two passes, because a header row can't be written before the widest record is
 * known. render_table takes records and a delimiter from the CSV detector, splits each record with
 * split_fields, cleans the cells and tracks the largest cell count; then it writes header,
 * separator and body rows, all padded to that width. suggest looks only at the csv signal and the
 * target, while transform does the conversion and turns the count of joined cells into a note.
 */
#include "engine/src/actions/csv_to_markdown_table.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/detectors/csv_detector.h"

namespace tervo::engine::actions::csv_to_markdown_table {

namespace {

bool has_kind(const std::vector<ContentKind>& kinds, ContentKind kind) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// For a tab-separated record: whether the double quote at `open` is closed
// properly, by a lone double quote at the record's end or before a tab, line
// feed or carriage return, with no tab before it.
bool tab_quote_closes(std::string_view record, std::size_t open) {
  for (std::size_t i = open + 1; i < record.size(); ++i) {
    if (record[i] == '\t') return false;
    if (record[i] != '"') continue;
    if (i + 1 < record.size() && record[i + 1] == '"') {
      ++i;  // a pair stands for one double quote
      continue;
    }
    // The first lone quote settles the answer: `"a"` before a tab closes properly, while `"a"b`
    // does not, and no later quote is tried.
    return i + 1 == record.size() || record[i + 1] == '\t' || record[i + 1] == '\n' || record[i + 1] == '\r';
  }
  return false;
}

// One cell of a field, and whether line breaks in it were joined.
std::string clean_cell(std::string_view field, bool& multi_line) {
  std::string cell;
  multi_line = field.find('\n') != std::string_view::npos;
  if (multi_line) {
    std::size_t start = 0;
    // `<=` lets a field that ends in a line feed yield one last empty piece, which is skipped like
    // other empty pieces. "a\n\nb" gives "a", "" and "b", so the cell is "a b".
    while (start <= field.size()) {
      const std::size_t lf = field.find('\n', start);
      const std::string_view piece =
          trim(field.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
      if (!piece.empty()) {
        if (!cell.empty()) cell += ' ';
        cell.append(piece);
      }
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
  } else {
    cell = trim(field);
  }
  std::string escaped;
  escaped.reserve(cell.size());
  for (char c : cell) {
    // A bare pipe would end the cell in a Markdown table, so "a|b" becomes "a\|b".
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Writes no line feed; the caller puts one between rows. A short record is padded with empty
// cells: with 3 columns, cells a and b give "| a | b |  |".
void write_row(std::string& out, const std::vector<std::string>& cells, std::size_t columns) {
  out += "| ";
  for (std::size_t k = 0; k < columns; ++k) {
    if (k > 0) out += " | ";
    if (k < cells.size()) out += cells[k];
  }
  out += " |";
}

}  // namespace

std::vector<std::string> split_fields(std::string_view record, char delimiter) {
  // Starting with one empty field keeps `fields.back()` valid, and an empty record yields one
  // empty field. A delimiter at the end likewise adds an empty last field.
  std::vector<std::string> fields(1);
  std::size_t field_start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    // Fetched anew for each character, since `emplace_back` may move the strings.
    std::string& field = fields.back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < record.size() && record[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == delimiter) {
      fields.emplace_back();
      field_start = i + 1;
    } else if (c == '"' && (delimiter != '\t' || (i == field_start && tab_quote_closes(record, i)))) {
      // The quote itself is not copied. With a comma as delimiter it may open in mid-field:
      // `a"b,c"d` is the single field `ab,cd`.
      quoted = true;
    } else {
      field += c;
    }
  }
  return fields;
}

Table render_table(std::string_view text, bool prose_source) {
  const std::string_view trimmed = trim(text);
  std::vector<std::string_view> records;
  char delimiter = ',';
  if (auto reading = detectors::csv_detector::best_reading(trimmed, prose_source)) {
    delimiter = reading->delimiter;
    records = std::move(reading->records);
  } else {
    // With no reading from the detector, the text is split as comma-separated and blank records
    // are dropped.
    for (std::string_view r : detectors::csv_detector::split_records(trimmed, ',', !prose_source)) {
      if (!is_blank(r)) records.push_back(r);
    }
  }

  Table table;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  std::size_t columns = 0;
  for (std::string_view record : records) {
    std::vector<std::string> cells = split_fields(record, delimiter);
    for (std::string& cell : cells) {
      bool multi_line = false;
      // Cleaning comes after splitting, so pipes and line feeds from quoted sections are handled
      // too. The argument views `cell` itself, which works because clean_cell builds its own
      // string before the assignment.
      cell = clean_cell(cell, multi_line);
      table.multi_line_cells += multi_line ? 1 : 0;
    }
    columns = std::max(columns, cells.size());
    rows.push_back(std::move(cells));
  }

  std::string& out = table.text;
  out.reserve(text.size() + text.size() / 2 + 16);
  // The first record serves as the header. Without records, `columns` is 0 and both opening rows
  // come out as "|  |".
  write_row(out, rows.empty() ? std::vector<std::string>{} : rows.front(), columns);
  out += '\n';
  write_row(out, std::vector<std::string>(columns, "---"), columns);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    out += '\n';
    write_row(out, rows[k], columns);
  }
  return table;
}

std::vector<ActionExample> CsvToMarkdownTableAction::examples() const {
  return {example(kInfo, "name,role\nJean-Luc,Admiral\nGeordi,Engineer",
                  "| name | role |\n| --- | --- |\n| Jean-Luc | Admiral |\n| Geordi | Engineer |")};
}
OutputDestroys CsvToMarkdownTableAction::output_destroys() const { return OutputDestroys::all(); }
std::vector<ContentKind> CsvToMarkdownTableAction::requires_target_capability() const {
  return {ContentKind::Markdown, ContentKind::Prose};
}

std::vector<ProviderActionDraft> CsvToMarkdownTableAction::suggest(const ActionInput& input) const {
  if (!has_signal(input.formats, "csv", 0.5)) return {};
  const bool markdown_target = input.target != nullptr && has_kind(input.target->capabilities, ContentKind::Markdown);
  // A target that accepts Markdown raises the score from 5 to 45; a null target counts as one that
  // does not.
  return one_draft(kInfo.id, kInfo.label, markdown_target ? 45 : 5, false);
}

std::expected<TransformOutput, std::string> CsvToMarkdownTableAction::transform(std::string_view,
                                                                                const ActionInput& input) const {
  Table table = render_table(input.text, has_kind(input.detection.source.preferences, ContentKind::Prose));
  if (table.multi_line_cells == 0) return TransformOutput{std::move(table.text), {}};
  const std::size_t n = table.multi_line_cells;
  return with_note(std::move(table.text), fmt::format("Joined {} multi-line {}", n, plural(n, "cell", "cells")));
}

}  // namespace tervo::engine::actions::csv_to_markdown_table
