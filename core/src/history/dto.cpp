/*
 * Converts history items and window details to JSON, and reads window details and history queries
 * from it. An item goes out through std::visit, where ToJson starts each kind from common_json and
 * adds the keys of that kind. A query comes in as an object or as a positional array; both forms
 * lead to read_member, which picks the member by its index in kQueryKeys. Reading stops at the
 * first failure and returns its reason as plain text.
 */
#include "core/src/history/dto.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

namespace tervo::dto {
namespace {

using json_decode::invalid_type;
using Reason = std::string;

// Reads `v` into `member` unless it is absent or null (both leave it unset).
template <class T>
std::expected<void, Reason> read_into(const json::Value* v, std::optional<T>& member) {
  if (v == nullptr) return {};
  // Decoding as optional<T> instead of T is what lets a JSON null through as an unset member.
  auto got = json_decode::decode<std::optional<T>>(*v);
  if (!got) return std::unexpected(std::move(got.error()));
  member = std::move(*got);
  return {};
}

// The members of the filter in their record order, with their keys.
constexpr std::array<std::string_view, 16> kQueryKeys = {
    "search",         "kind",   "formats", "langs", "has",         "sourceAppKeys", "sourceAppNames", "when",
    "capturedBefore", "pinned", "derived", "large", "collections", "uncollected",   "limit",          "offset",
};

// The case numbers are positions in kQueryKeys and also the positions of the array form, so table
// and switch must change together. Index 8, for instance, is "capturedBefore" and fills
// captured_before; moving a key in the table alone would send values to the wrong member. An index
// without a case does nothing and succeeds, so a key added only to the table would be silently
// ignored.
std::expected<void, Reason> read_member(HistoryQueryDto& q, std::size_t index, const json::Value* v) {
  switch (index) {
    case 0:
      return read_into(v, q.search);
    case 1:
      return read_into(v, q.kind);
    case 2:
      return read_into(v, q.formats);
    case 3:
      return read_into(v, q.langs);
    case 4:
      return read_into(v, q.has);
    case 5:
      return read_into(v, q.source_app_keys);
    case 6:
      return read_into(v, q.source_app_names);
    case 7:
      return read_into(v, q.when);
    case 8:
      return read_into(v, q.captured_before);
    case 9:
      return read_into(v, q.pinned);
    case 10:
      return read_into(v, q.derived);
    case 11:
      return read_into(v, q.large);
    case 12:
      return read_into(v, q.collections);
    case 13:
      return read_into(v, q.uncollected);
    case 14:
      return read_into(v, q.limit);
    case 15:
      return read_into(v, q.offset);
  }
  return {};
}

// An unset value leaves the key out altogether, whereas nullable writes the key with null. An
// empty string counts as set and is written.
void put_optional(json::Object& o, std::string_view key, const std::optional<std::string>& value) {
  if (value) o.set(std::string(key), *value);
}

json::Value nullable(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Object common_json(std::string_view kind, const ItemCommon& c) {
  json::Object o;
  // Room for the keys added by the caller as well: a text or object item has at most 17 in all, 8
  // from here and 9 of its own.
  o.reserve(20);
  o.set("kind", kind);
  o.set("id", c.id);
  o.set("source", c.source ? c.source->to_json() : json::Value(nullptr));
  o.set("capturedAt", c.captured_at);
  o.set("updatedAt", c.updated_at);
  o.set("pinned", c.pinned);
  // The keys "source" and "collectionId" are there for every item, as null when unset, while
  // "parentId" appears only when it has a value.
  o.set("collectionId", nullable(c.collection_id));
  put_optional(o, "parentId", c.parent_id);
  return o;
}

json::Value dimensions(std::int64_t width, std::int64_t height) {
  json::Object d;
  d.set("width", width);
  d.set("height", height);
  return d;
}

// One overload for each kind of item; std::visit does not compile if an alternative of the variant
// has no match.
struct ToJson {
  json::Value operator()(const TextItem& t) const {
    json::Object o = common_json("text", t.common);
    put_optional(o, "sourceFileName", t.source_file_name);
    o.set("text", t.text);
    o.set("formats", t.formats);
    o.set("entities", engine::entities_to_json(t.entities));
    o.set("manualSecret", t.manual_secret);
    // Written only when true, so a missing key stands for false; "manualSecret" above is written
    // either way.
    if (t.oversized) o.set("oversized", true);
    if (t.full_text_length) o.set("fullTextLength", *t.full_text_length);
    put_optional(o, "engineVersion", t.engine_version);
    // The nested object appears whenever the struct is set, even if it holds neither html nor rtf
    // and is therefore empty.
    if (t.alternate_formats) {
      json::Object alt;
      put_optional(alt, "html", t.alternate_formats->html);
      put_optional(alt, "rtf", t.alternate_formats->rtf);
      o.set("alternateFormats", std::move(alt));
    }
    return o;
  }
  json::Value operator()(const ImageItem& i) const {
    json::Object o = common_json("image", i.common);
    o.set("imageUrl", i.image_url);
    o.set("mimeType", i.mime_type);
    o.set("dimensions", dimensions(i.width, i.height));
    o.set("byteSize", i.byte_size);
    put_optional(o, "filePath", i.file_path);
    return o;
  }
  json::Value operator()(const FilesItem& f) const {
    json::Object o = common_json("files", f.common);
    json::Array paths;
    paths.reserve(f.paths.size());
    for (const auto& p : f.paths) paths.emplace_back(p);
    o.set("paths", std::move(paths));
    return o;
  }
  json::Value operator()(const ObjectItem& b) const {
    json::Object o = common_json("object", b.common);
    o.set("byteSize", b.byte_size);
    // The image address and the dimensions belong to the preview and not to the object itself, so
    // without a preview the whole key is missing.
    if (b.preview) {
      json::Object preview;
      preview.set("imageUrl", b.preview->image_url);
      preview.set("dimensions", dimensions(b.preview->width, b.preview->height));
      o.set("preview", std::move(preview));
    }
    o.set("text", b.text);
    o.set("formats", b.formats);
    o.set("entities", engine::entities_to_json(b.entities));
    o.set("manualSecret", b.manual_secret);
    put_optional(o, "textUti", b.text_uti);
    put_optional(o, "labelUti", b.label_uti);
    put_optional(o, "engineVersion", b.engine_version);
    return o;
  }
};

}  // namespace

// The enum value is the array index, so the names must stand in the order of the ItemKind values,
// which have to run from 0 to 3. kind_label relies on the same order, and a new kind needs an
// entry in both.
std::string_view kind_text(ItemKind kind) {
  static constexpr std::array<std::string_view, 4> names = {"text", "image", "files", "object"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view kind_label(ItemKind kind) {
  static constexpr std::array<std::string_view, 4> names = {"Text", "Image", "Files", "Object"};
  return names[static_cast<std::size_t>(kind)];
}

std::string blob_url(std::string_view id) { return fmt::format("tervo://blob/{}", id); }

json::Value RawWindowInfo::to_json() const {
  json::Object o;
  o.set("appName", app_name);
  put_optional(o, "appKey", app_key);
  put_optional(o, "windowTitle", window_title);
  put_optional(o, "url", url);
  return o;
}

// Only appName is required. The other three go through read_into, so a missing or null one stays
// unset, but one that fails to decode fails the whole read.
std::expected<RawWindowInfo, std::string> RawWindowInfo::from_json(const json::Value& value) {
  auto fields = json_decode::Fields::of(value, "RawWindowInfo");
  if (!fields) return std::unexpected(std::move(fields.error()));
  RawWindowInfo info;
  auto app_name = fields->required<std::string>("appName");
  if (!app_name) return std::unexpected(std::move(app_name.error()));
  info.app_name = std::move(*app_name);
  if (auto r = read_into(value.as_object().find("appKey"), info.app_key); !r) return std::unexpected(r.error());
  if (auto r = read_into(value.as_object().find("windowTitle"), info.window_title); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = read_into(value.as_object().find("url"), info.url); !r) return std::unexpected(r.error());
  return info;
}

const ItemCommon& ClipboardItemDto::common() const {
  // The lambda's explicit return type keeps this a reference into the variant; with a deduced type
  // it would return a copy, and the caller would be left with a dangling reference. The result is
  // valid only while this item lives and its variant is not reassigned.
  return std::visit([](const auto& v) -> const ItemCommon& { return v.common; }, item);
}

json::Value ClipboardItemDto::to_json() const { return std::visit(ToJson{}, item); }

// Accepts a string or an object whose "from" and "to" are both integers: {"from": 1, "to": 5}
// gives a range, while {"from": 1} is refused. Other keys are ignored, and from may be larger than
// to.
std::expected<WhenDto, std::string> when_from_json(const json::Value& value) {
  if (value.is_string()) return WhenDto(value.as_string());
  if (value.is_object()) {
    const json::Value* from = value.as_object().find("from");
    const json::Value* to = value.as_object().find("to");
    if (from && to && from->is_int() && to->is_int()) return WhenDto(WhenRange{from->as_int(), to->as_int()});
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum WhenDto"));
}

std::expected<HistoryQueryDto, std::string> HistoryQueryDto::from_json(const json::Value& value) {
  HistoryQueryDto q;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kQueryKeys.size(); ++i) {
      // Only the known keys are looked up, so an unknown one passes unnoticed, and {} gives a
      // query with nothing set.
      if (auto r = read_member(q, i, value.as_object().find(kQueryKeys[i])); !r) return std::unexpected(r.error());
    }
    return q;
  }
  if (value.is_array()) {
    const json::Array& values = value.as_array();
    // A shorter array is fine and leaves the remaining members unset: ["cat"] sets only search.
    // More than 16 elements are refused, since the surplus has no member to go to.
    if (values.size() > kQueryKeys.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", values.size()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto r = read_member(q, i, &values[i]); !r) return std::unexpected(r.error());
    }
    return q;
  }
  return std::unexpected(invalid_type(value, "struct HistoryQueryDto"));
}

bool is_query_key(std::string_view key) {
  return std::find(kQueryKeys.begin(), kQueryKeys.end(), key) != kQueryKeys.end();
}

// An empty search text or an empty list counts as no filter. For the flags it matters whether they
// are set and not what they hold, so pinned = false still narrows the query. The members limit and
// offset are not looked at, and a query with only these two still selects everything. A new filter
// member has to be added here too, or queries using it would pass as unfiltered.
bool selects_everything(const HistoryQueryDto& q) {
  const auto unset = [](const auto& list) { return !list || list->empty(); };
  return (!q.search || q.search->empty()) && unset(q.kind) && unset(q.formats) && unset(q.langs) && unset(q.has) &&
         unset(q.source_app_keys) && unset(q.source_app_names) && !q.when && !q.captured_before && !q.pinned &&
         !q.derived && !q.large && unset(q.collections) && !q.uncollected;
}

}  // namespace tervo::dto
