// Text action "csv-to-markdown-table": renders comma-, tab- or
// semicolon-separated text as a Markdown pipe table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::csv_to_markdown_table {

// The fields of one record. Outside quotes the delimiter ends a field. For
// a delimiter other than tab every double quote outside quotes opens a
// quoted section; for tab only one at a field's start that a proper closing
// quote follows. Inside, "" is one double quote and a lone one closes.
std::vector<std::string> split_fields(std::string_view record, char delimiter);

struct Table {
  std::string text;
  std::size_t multi_line_cells = 0;  // cells whose line breaks were joined
};

// The table of a delimited text. `prose_source`: the source context prefers
// prose, which makes the reader take records as plain lines.
Table render_table(std::string_view text, bool prose_source);

class CsvToMarkdownTableAction final : public CatalogueProvider<CsvToMarkdownTableAction> {
 public:
  static constexpr ProviderInfo kInfo{"csv-to-markdown-table", "Convert to Markdown table",
                                      "Render CSV or TSV as a Markdown table.", ActionCategory::Format, false};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ContentKind> requires_target_capability() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::csv_to_markdown_table
