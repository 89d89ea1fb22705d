// The application blocklist's entries, as the setting `privacy.blocklist`
// holds them: {"match": "appKey" | "appName", "value": text, "label": text}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tervo::privacy {

// What an entry's value is compared with.
enum class BlocklistMatch : std::uint8_t { AppKey, AppName };

struct BlocklistEntry {
  BlocklistMatch match = BlocklistMatch::AppKey;
  std::string value;
  std::optional<std::string> label;

  // "match", "value", then "label" only when present.
  json::Value to_json() const;
  // `match` and `value` required, `label` absent or null for none, other
  // members ignored; a member of the wrong type, or a match other than the
  // two names, is refused with a plain-text reason. An array of two or three
  // elements (match, value, label) is read the same way.
  static std::expected<BlocklistEntry, std::string> from_json(const json::Value& value);

  friend bool operator==(const BlocklistEntry&, const BlocklistEntry&) = default;

 private:
  static std::expected<BlocklistEntry, std::string> from_sequence(const json::Array& items);
};

// A whole list; the first malformed entry refuses it.
std::expected<std::vector<BlocklistEntry>, std::string> blocklist_from_json(const json::Value& value);

// Reads stored text as one JSON array of entries; a member repeated inside an
// entry, or anything after the array, refuses it.
std::expected<std::vector<BlocklistEntry>, std::string> parse_blocklist(std::string_view text);

}  // namespace tervo::privacy
