/*
 * Turns blocklist entries into JSON and back, and reads a whole stored list from text.
 * parse_blocklist parses the text and hands the value to blocklist_from_json; a single entry comes
 * in through from_json, which passes an array on to from_sequence and reads an object itself. A
 * failure travels back as plain text, and the first one ends the reading.
 */
#include "core/src/settings/privacy.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/src/util/json_decode.h"

namespace tervo::privacy {
namespace {

// Indexed by BlocklistMatch in to_json, and a decoded position is cast straight back to the enum,
// so the order must follow the enumerators: AppName is 1 and gives "appName".
constexpr std::array<std::string_view, 2> kMatchNames = {"appKey", "appName"};

}  // namespace

// [match, value] or [match, value, label], the fields in declaration order.
std::expected<BlocklistEntry, std::string> BlocklistEntry::from_sequence(const json::Array& items) {
  if (items.size() < 2 || items.size() > 3)
    return std::unexpected(
        fmt::format("invalid length {}, expected struct BlocklistEntry with 3 elements", items.size()));
  auto which = json_decode::decode_variant(items[0], kMatchNames);
  if (!which) return std::unexpected(which.error());
  auto text = json_decode::decode<std::string>(items[1]);
  if (!text) return std::unexpected(text.error());
  std::optional<std::string> label;
  if (items.size() == 3) {
    // A third element is decoded as an optional, so null gives no label, just as a two-element
    // array does.
    auto read = json_decode::decode<std::optional<std::string>>(items[2]);
    if (!read) return std::unexpected(read.error());
    label = std::move(*read);
  }
  return BlocklistEntry{static_cast<BlocklistMatch>(*which), std::move(*text), std::move(label)};
}

json::Value BlocklistEntry::to_json() const {
  json::Object out;
  out.set("match", json::Value(kMatchNames[static_cast<std::size_t>(match)]));
  out.set("value", json::Value(value));
  if (label) out.set("label", json::Value(*label));
  return json::Value(std::move(out));
}

std::expected<BlocklistEntry, std::string> BlocklistEntry::from_json(const json::Value& value) {
  if (value.is_array()) return from_sequence(value.as_array());
  auto fields = json_decode::Fields::of(value, "BlocklistEntry");
  if (!fields) return std::unexpected(fields.error());
  const json::Value* match = value.find("match");
  if (match == nullptr) return std::unexpected(json_decode::missing_field("match"));
  auto which = json_decode::decode_variant(*match, kMatchNames);
  if (!which) return std::unexpected(which.error());
  auto text = fields->required<std::string>("value");
  if (!text) return std::unexpected(text.error());
  auto label = fields->optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  return BlocklistEntry{static_cast<BlocklistMatch>(*which), std::move(*text), std::move(*label)};
}

std::expected<std::vector<BlocklistEntry>, std::string> blocklist_from_json(const json::Value& value) {
  return json_decode::decode<std::vector<BlocklistEntry>>(value);
}

std::expected<std::vector<BlocklistEntry>, std::string> parse_blocklist(std::string_view text) {
  json::ParseOptions options;
  // Repeated members are refused at the parse, as from_json looks members up by name and makes no
  // such check itself.
  options.duplicates = json::DuplicateKeys::Reject;
  auto parsed = json::parse(text, options);
  if (!parsed) return std::unexpected(parsed.error().message);
  return blocklist_from_json(*parsed);
}

}  // namespace tervo::privacy
