// Transfer objects of the history: the item as the front end sees it
// (`ClipboardItemDto`), the window record inside it (`RawWindowInfo`) and the
// history filter (`HistoryQueryDto` with `WhenDto`). Each writes its JSON keys
// in a fixed order; absent optional members are left out or written as null
// as each record says.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/util/json_decode.h"
#include "engine/src/core/types.h"

namespace tervo::dto {

// The four item kinds, in this order. Stored and sent as "text", "image",
// "files", "object"; written "Text", "Image", "Files", "Object" in messages.
enum class ItemKind : std::uint8_t { Text, Image, Files, Object };
std::string_view kind_text(ItemKind kind);
std::string_view kind_label(ItemKind kind);

// Facts about one application window: `appName` always written; `appKey`,
// `windowTitle` and `url` left out when absent.
struct RawWindowInfo {
  std::string app_name;
  std::optional<std::string> app_key;
  std::optional<std::string> window_title;
  std::optional<std::string> url;

  json::Value to_json() const;
  // Reads an object: `appName` required; the other three absent or null for
  // none; other keys ignored; a value of the wrong type refused.
  static std::expected<RawWindowInfo, std::string> from_json(const json::Value& value);

  friend bool operator==(const RawWindowInfo&, const RawWindowInfo&) = default;
};

// The HTML and RTF forms of a copied text; each key left out when absent.
struct AlternateFormats {
  std::optional<std::string> html;
  std::optional<std::string> rtf;

  friend bool operator==(const AlternateFormats&, const AlternateFormats&) = default;
};

// Keys every variant writes first, after `kind`.
struct ItemCommon {
  std::string id;
  std::optional<RawWindowInfo> source;  // null when absent
  std::int64_t captured_at = 0;
  std::int64_t updated_at = 0;
  bool pinned = false;
  std::optional<std::string> collection_id;  // null when absent
  std::optional<std::string> parent_id;      // left out when absent

  friend bool operator==(const ItemCommon&, const ItemCommon&) = default;
};

struct TextItem {
  ItemCommon common;
  std::optional<std::string> source_file_name;
  std::string text;
  json::Value formats = json::Array{};   // as stored: the engine's format signals
  std::vector<engine::Entity> entities;  // spans in UTF-16 units of `text`
  bool manual_secret = false;
  bool oversized = false;                        // written only when true
  std::optional<std::int64_t> full_text_length;  // list shape of a long text only
  std::optional<std::string> engine_version;
  std::optional<AlternateFormats> alternate_formats;

  friend bool operator==(const TextItem&, const TextItem&) = default;
};

struct ImageItem {
  ItemCommon common;
  std::string image_url;  // "tervo://blob/<id>"
  std::string mime_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t byte_size = 0;
  std::optional<std::string> file_path;

  friend bool operator==(const ImageItem&, const ImageItem&) = default;
};

struct FilesItem {
  ItemCommon common;
  std::vector<std::string> paths;

  friend bool operator==(const FilesItem&, const FilesItem&) = default;
};

struct ObjectPreview {
  std::string image_url;  // "tervo://blob/<id>"
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const ObjectPreview&, const ObjectPreview&) = default;
};

struct ObjectItem {
  ItemCommon common;
  std::int64_t byte_size = 0;
  std::optional<ObjectPreview> preview;
  std::string text;
  json::Value formats = json::Array{};
  std::vector<engine::Entity> entities;
  bool manual_secret = false;
  std::optional<std::string> text_uti;
  std::optional<std::string> label_uti;
  std::optional<std::string> engine_version;

  friend bool operator==(const ObjectItem&, const ObjectItem&) = default;
};

// The item as the front end sees it, tagged by `kind`.
struct ClipboardItemDto {
  std::variant<TextItem, ImageItem, FilesItem, ObjectItem> item;

  ItemKind kind() const { return static_cast<ItemKind>(item.index()); }
  const ItemCommon& common() const;
  const std::string& id() const { return common().id; }
  json::Value to_json() const;

  friend bool operator==(const ClipboardItemDto&, const ClipboardItemDto&) = default;
};

// "tervo://blob/" followed by the item id.
std::string blob_url(std::string_view id);

// A date preset ("today", "yesterday", "month"; any other text means the last
// seven days) or an explicit range, both ends included.
struct WhenRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const WhenRange&, const WhenRange&) = default;
};
using WhenDto = std::variant<std::string, WhenRange>;

// The history filter shared by listing, counting and deleting. An empty list
// counts as unset.
struct HistoryQueryDto {
  std::optional<std::string> search;
  std::optional<std::vector<std::string>> kind;
  std::optional<std::vector<std::string>> formats;
  std::optional<std::vector<std::string>> langs;
  std::optional<std::vector<std::string>> has;
  std::optional<std::vector<std::string>> source_app_keys;
  std::optional<std::vector<std::string>> source_app_names;
  std::optional<WhenDto> when;
  std::optional<std::int64_t> captured_before;
  std::optional<bool> pinned;
  std::optional<bool> derived;
  std::optional<bool> large;
  std::optional<std::vector<std::string>> collections;
  std::optional<bool> uncollected;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;

  // Reads an object (missing key or null: unset; unknown keys ignored) or an
  // array of at most sixteen values taken as the members in order. A member
  // of the wrong type fails the whole record with a plain-text reason.
  static std::expected<HistoryQueryDto, std::string> from_json(const json::Value& value);

  friend bool operator==(const HistoryQueryDto&, const HistoryQueryDto&) = default;
};

std::expected<WhenDto, std::string> when_from_json(const json::Value& value);

// Whether `key` is one of the history filter's JSON keys.
bool is_query_key(std::string_view key);
// Whether the filter, paging aside, selects what the empty filter selects:
// every member unset, empty lists and an empty search counting as unset.
bool selects_everything(const HistoryQueryDto& q);

}  // namespace tervo::dto

namespace tervo::json_decode {
template <>
struct Decoder<dto::WhenDto> {
  static Result<dto::WhenDto> decode(const json::Value& value) { return dto::when_from_json(value); }
};
}  // namespace tervo::json_decode
