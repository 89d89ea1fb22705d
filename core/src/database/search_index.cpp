#include "core/src/database/search_index.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace tervo::search_index {
namespace {

constexpr std::size_t kMaxTerms = 32;

constexpr const char* kCreate =
    "CREATE VIRTUAL TABLE item_search USING fts5(body, tokenize = 'trigram case_sensitive 1', content = '', "
    "contentless_delete = 1, detail = 'none');"
    "INSERT INTO item_search (item_search, rank) VALUES ('secure-delete', 1);"
    "CREATE TRIGGER item_search_insert AFTER INSERT ON items WHEN new.text_content IS NOT NULL BEGIN "
    "INSERT INTO item_search (rowid, body) VALUES (new.rowid, tervo_fold(new.text_content)); END;"
    "CREATE TRIGGER item_search_delete AFTER DELETE ON items WHEN old.text_content IS NOT NULL BEGIN "
    "DELETE FROM item_search WHERE rowid = old.rowid; END;"
    "CREATE TRIGGER item_search_update AFTER UPDATE OF text_content ON items BEGIN "
    "DELETE FROM item_search WHERE rowid = old.rowid AND old.text_content IS NOT NULL; "
    "INSERT INTO item_search (rowid, body) SELECT new.rowid, tervo_fold(new.text_content) "
    "WHERE new.text_content IS NOT NULL; END;"
    "INSERT INTO item_search (rowid, body) SELECT rowid, tervo_fold(text_content) FROM items "
    "WHERE text_content IS NOT NULL;";

// The byte offsets at which the characters of a UTF-8 text start.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::expected<void, HostError> ensure(sqlite::Connection& write) {
  // The list order (pinned first, each group newest first) read from an
  // index, so a page is cut without testing every row of a broad filter.
  if (auto r = write.execute_batch(
          "CREATE INDEX IF NOT EXISTS idx_items_list_order ON items (pinned DESC, captured_at DESC)");
      !r) {
    return std::unexpected(sqlite::to_host_error(r.error()));
  }
  auto present = write.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'item_search'");
  if (!present) return std::unexpected(sqlite::to_host_error(present.error()));
  if (*present > 0) return {};
  auto tx = sqlite::Transaction::begin(write);
  if (!tx) return std::unexpected(sqlite::to_host_error(tx.error()));
  if (auto r = write.execute_batch(kCreate); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  return {};
}

std::optional<std::string> match_expression(std::string_view folded_needle) {
  if (folded_needle.find('\0') != std::string_view::npos) return std::nullopt;
  auto starts = char_starts(folded_needle);
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(folded_needle.size());
  const std::size_t grams = starts.size() - 3;  // trigrams start at characters 0 .. grams - 1
  std::vector<std::string_view> terms;
  const std::size_t take = std::min(grams, kMaxTerms);
  for (std::size_t k = 0; k < take; ++k) {
    // Spread over the needle, first and last included.
    const std::size_t at = take == 1 ? 0 : k * (grams - 1) / (take - 1);
    const std::string_view gram = folded_needle.substr(starts[at], starts[at + 3] - starts[at]);
    if (std::find(terms.begin(), terms.end(), gram) == terms.end()) terms.push_back(gram);
  }
  std::string expr;
  for (const auto gram : terms) {
    if (!expr.empty()) expr += " AND ";
    expr += '"';
    for (const char c : gram) {
      if (c == '"') expr += '"';
      expr += c;
    }
    expr += '"';
  }
  return expr;
}

}  // namespace tervo::search_index
