// JSON forms of the engine's records, and the reader of stored entity lists.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/src/core/types.h"

namespace tervo::engine {

// A type is written as its text, not as a number, and read_entity reads it back through
// entity_type_from_text, so the two text functions have to agree.
json::Value entity_type_to_json(EntityType type) { return json::Value(entity_type_text(type)); }

// format, category and confidence are present in every object, while the optional members appear
// only when set. An unset valid is therefore left out rather than written as false.
json::Value format_signal_to_json(const FormatSignal& signal) {
  json::Object o;
  o.set("format", signal.format);
  o.set("category", format_category_text(signal.category));
  // JSON has no NaN or infinity, so a confidence that is not finite becomes null and the member
  // itself stays.
  o.set("confidence", std::isfinite(signal.confidence) ? json::Value(signal.confidence) : json::Value());
  if (signal.valid) o.set("valid", *signal.valid);
  if (signal.language) o.set("language", *signal.language);
  if (signal.extension) o.set("extension", *signal.extension);
  return o;
}

json::Value format_signals_to_json(std::span<const FormatSignal> signals) {
  json::Array a;
  a.reserve(signals.size());
  for (const auto& s : signals) a.push_back(format_signal_to_json(s));
  return a;
}

std::string format_signals_json(std::span<const FormatSignal> signals) {
  return json::dump(format_signals_to_json(signals));
}

// write_entity_json must give the same bytes as a dump of this value, so a member added, renamed
// or moved here needs the same change there.
json::Value entity_to_json(const Entity& entity) {
  json::Object o;
  o.set("type", entity_type_text(entity.type));
  o.set("value", entity.value);
  // Start and end go out as a pair in that order, for example [3,8]; read_entity accepts only an
  // array of exactly two.
  o.set("position", json::Array{json::Value(entity.position.start), json::Value(entity.position.end)});
  // A record that exists with no field set still gives an empty "attributes" object, which reads
  // back as a present record and not as an absent one.
  if (entity.attributes) {
    const auto& at = *entity.attributes;
    json::Object a;
    if (at.subtype) a.set("subtype", *at.subtype);
    if (at.format) a.set("format", *at.format);
    if (at.platform) a.set("platform", *at.platform);
    if (at.prefix_end) a.set("prefixEnd", *at.prefix_end);
    o.set("attributes", std::move(a));
  }
  return o;
}

json::Value entities_to_json(std::span<const Entity> entities) {
  json::Array a;
  a.reserve(entities.size());
  for (const auto& e : entities) a.push_back(entity_to_json(e));
  return a;
}

namespace {

// The largest 64-bit number has 20 digits, so 24 characters are enough and the error code of
// to_chars is not looked at. to_chars writes no terminating zero, which is why the digits are
// appended as a range.
void write_offset(std::string& out, std::size_t offset) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
  out.append(digits, end);
}

// The same bytes as dumping `entity_to_json`, written straight into `out`.
void write_entity_json(std::string& out, const Entity& entity) {
  out += R"({"type":)";
  json::write_string(out, entity_type_text(entity.type));
  out += R"(,"value":)";
  json::write_string(out, entity.value);
  out += R"(,"position":[)";
  write_offset(out, entity.position.start);
  out += ',';
  write_offset(out, entity.position.end);
  out += ']';
  if (entity.attributes) {
    const EntityAttributes& at = *entity.attributes;
    out += R"(,"attributes":{)";
    // Any of the four members can be the first one written, so the comma depends on this flag and
    // not on the member's place. With only platform set, no comma comes before it.
    bool first = true;
    // Writes the comma if needed, the quoted name and the colon; the caller must write exactly one
    // value right after it.
    const auto key = [&](std::string_view name) {
      if (!first) out += ',';
      first = false;
      json::write_string(out, name);
      out += ':';
    };
    if (at.subtype) {
      key("subtype");
      json::write_string(out, *at.subtype);
    }
    if (at.format) {
      key("format");
      json::write_string(out, *at.format);
    }
    if (at.platform) {
      key("platform");
      json::write_string(out, *at.platform);
    }
    if (at.prefix_end) {
      key("prefixEnd");
      write_offset(out, *at.prefix_end);
    }
    out += '}';
  }
  out += '}';
}

}  // namespace

std::string entities_json(std::span<const Entity> entities) {
  // Written directly rather than through a document: a text can hold a
  // hundred thousand entities, and the document would be many times the size
  // of the list.
  std::size_t estimate = 2;
  // The 64 allows for member names, punctuation, type and digits, and the initial 2 for the outer
  // brackets. It is a guess and not a limit: escaped characters or attributes can exceed it, and
  // the string then grows by itself.
  for (const auto& e : entities) estimate += e.value.size() + 64;
  std::string out;
  out.reserve(estimate);
  out += '[';
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (i > 0) out += ',';
    write_entity_json(out, entities[i]);
  }
  out += ']';
  return out;
}

// All and None become plain strings and Types becomes an array, so a reader has to handle both
// shapes. An empty list of types gives [], which differs from "none".
json::Value output_destroys_to_json(const OutputDestroys& destroys) {
  switch (destroys.kind) {
    case OutputDestroys::Kind::All:
      return json::Value("all");
    case OutputDestroys::Kind::None:
      return json::Value("none");
    case OutputDestroys::Kind::Types:
      break;
  }
  json::Array a;
  a.reserve(destroys.types.size());
  for (auto t : destroys.types) a.push_back(entity_type_to_json(t));
  return a;
}

// ---------------------------------------------------------------------------
// Reading entities back

namespace {

using ReadError = json::ParseError;

// The index counts from zero, so "entity 2" is the third item of the list.
ReadError entity_error(std::size_t index, std::string what) {
  return ReadError{.message = fmt::format("entity {}: {}", index, what)};
}

std::optional<std::size_t> as_offset(const json::Value& v) {
  if (v.is_uint()) {
    auto u = v.as_uint();
    // Matters where size_t is narrower than the parsed number: with 32 bits, 4294967296 would be
    // cast to 0.
    if (u > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(u);
  }
  // The sign is tested before the cast, because -1 would turn into the largest size_t.
  if (v.is_int() && v.as_int() >= 0) return static_cast<std::size_t>(v.as_int());
  return std::nullopt;
}

// An optional string member: missing or null is absent.
std::expected<std::optional<std::string>, std::string> optional_string(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  // The nullopt fills the expected with an empty optional, so absence is a success. Callers test
  // the outer layer for the error and then take the inner one as it is.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return std::unexpected(fmt::format("\"{}\" is not a string", key));
  return v->as_string();
}

// Stops at the first bad member, in the order subtype, format, platform, prefixEnd. Members with
// other names are ignored.
std::expected<EntityAttributes, std::string> read_attributes(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("\"attributes\" is not an object"));
  const auto& o = v.as_object();
  EntityAttributes a;
  auto subtype = optional_string(o, "subtype");
  if (!subtype) return std::unexpected(subtype.error());
  auto format = optional_string(o, "format");
  if (!format) return std::unexpected(format.error());
  auto platform = optional_string(o, "platform");
  if (!platform) return std::unexpected(platform.error());
  // The star unwraps only the expected; the optional inside is moved whole, so an absent member
  // stays unset.
  a.subtype = std::move(*subtype);
  a.format = std::move(*format);
  a.platform = std::move(*platform);
  if (const json::Value* p = o.find("prefixEnd"); p && !p->is_null()) {
    auto offset = as_offset(*p);
    if (!offset) return std::unexpected(std::string("\"prefixEnd\" is not a non-negative integer"));
    a.prefix_end = *offset;
  }
  return a;
}

// All three required members are looked up before any is checked for its kind, so {"type":5}
// reports the missing "value" and not the wrong type.
std::expected<Entity, std::string> read_entity(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("not an object"));
  const auto& o = v.as_object();
  const json::Value* type = o.find("type");
  const json::Value* value = o.find("value");
  const json::Value* position = o.find("position");
  if (!type) return std::unexpected(std::string("missing member \"type\""));
  if (!value) return std::unexpected(std::string("missing member \"value\""));
  if (!position) return std::unexpected(std::string("missing member \"position\""));

  Entity e;
  if (!type->is_string()) return std::unexpected(std::string("\"type\" is not a string"));
  auto t = entity_type_from_text(type->as_string());
  // The value is dumped as JSON, so the message shows it quoted and escaped.
  if (!t) return std::unexpected(fmt::format("unknown type {}", json::dump(*type)));
  e.type = *t;

  if (!value->is_string()) return std::unexpected(std::string("\"value\" is not a string"));
  e.value = value->as_string();

  // The size has to be checked before the two elements are indexed below.
  if (!position->is_array() || position->as_array().size() != 2) {
    return std::unexpected(std::string("\"position\" is not an array of two integers"));
  }
  auto start = as_offset(position->as_array()[0]);
  auto end = as_offset(position->as_array()[1]);
  // [3,-1] passes the shape check above and is turned down here.
  if (!start || !end) {
    return std::unexpected(std::string("\"position\" is not an array of two non-negative integers"));
  }
  e.position = {*start, *end};

  // A null "attributes" counts as absent, as null does for the optional members inside it.
  if (const json::Value* attributes = o.find("attributes"); attributes && !attributes->is_null()) {
    auto a = read_attributes(*attributes);
    if (!a) return std::unexpected(a.error());
    e.attributes = std::move(*a);
  }
  return e;
}

}  // namespace

// The result is the whole list or an error: the first entity that can't be read ends the reading
// and drops those before it. An empty array gives an empty vector.
std::expected<std::vector<Entity>, json::ParseError> parse_entities_json(std::string_view text) {
  // A member named twice makes the list unreadable.
  auto doc = json::parse(text, json::ParseOptions{.duplicates = json::DuplicateKeys::Reject});
  // Syntax errors are passed on unchanged; only errors inside an item get the "entity N" prefix.
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(ReadError{.message = "entities: not an array"});
  std::vector<Entity> out;
  out.reserve(doc->as_array().size());
  std::size_t index = 0;
  for (const auto& item : doc->as_array()) {
    auto e = read_entity(item);
    if (!e) return std::unexpected(entity_error(index, e.error()));
    // Neighbours found by one extractor mostly carry the same attributes:
    // they share one record, as they did when found.
    if (!out.empty() && e->attributes && out.back().attributes == e->attributes) {
      // Only the direct neighbour is compared, so with attributes A, A, B, A the last A keeps a
      // record of its own.
      e->attributes = out.back().attributes;
    }
    out.push_back(std::move(*e));
    ++index;
  }
  return out;
}

}  // namespace tervo::engine
