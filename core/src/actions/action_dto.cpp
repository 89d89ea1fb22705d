/*
 * Turns the action, preview, apply and file-preview results into JSON values, and reads a surface
 * back from JSON. Each to_json builds an object in a fixed sequence of set calls and hands nested
 * parts to small helpers or to the engine's own converters. Optional parts follow two conventions:
 * most are left out when absent, while a few keep their key or list position and carry a
 * default-constructed Value. Enum values become text by indexing constant tables, so those tables
 * and the enums have to stay in step.
 */
#include "core/src/actions/action_dto.h"

#include <array>

#include "core/src/util/json_decode.h"

namespace tervo::dto {
namespace {

// Position is the enum's numeric value, in both directions: "history" decodes to index 1, which is
// cast to Surface, and surface_text turns that Surface back into "history". Reordering the entries
// changes the meaning of both.
constexpr std::array<std::string_view, 2> kSurfaces = {"smart-paste", "history"};
// Parallel to kSurfaces, entry for entry. These spellings are output only; decoding matches
// against kSurfaces.
constexpr std::array<std::string_view, 2> kSurfaceNames = {"SmartPaste", "History"};
// Indexed by the numeric value of ActionDto's kind, so a value of 2 is written as "export". A new
// kind needs its entry at the matching position.
constexpr std::array<std::string_view, 3> kActionKinds = {"transform", "modify", "export"};
constexpr std::array<std::string_view, 2> kReads = {"text", "row"};

json::Value texts(const std::vector<std::string>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const auto& v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

json::Value action_list(const std::vector<ActionDto>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.to_json());
  return json::Value(std::move(out));
}

// The caller sets the key either way, so a missing window shows up as a default-constructed Value
// instead of an omitted member.
json::Value window(const std::optional<RawWindowInfo>& info) { return info ? info->to_json() : json::Value(); }

// Only a missing optional drops the key; a present but empty string is still written.
void set_text(json::Object& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) out.set(std::string(key), json::Value(*value));
}

// False is expressed by leaving the key out, so a reader has to treat absence as false.
void set_flag(json::Object& out, std::string_view key, bool value) {
  if (value) out.set(std::string(key), json::Value(true));
}

// {"kind": <kind>, <members>...}.
json::Value tagged(std::string_view kind, std::initializer_list<json::Object::Entry> members) {
  json::Object out;
  out.set("kind", json::Value(kind));
  // Elements of an initializer_list are const, so each value is copied here and cannot be moved
  // out.
  for (const auto& [key, value] : members) out.set(key, value);
  return json::Value(std::move(out));
}

}  // namespace

// The index is unchecked, so the surface must be one of the values the table covers, 0 or 1. The
// view refers to a string literal and stays valid for the whole run.
std::string_view surface_text(Surface surface) { return kSurfaces[static_cast<std::size_t>(surface)]; }
std::string_view surface_name(Surface surface) { return kSurfaceNames[static_cast<std::size_t>(surface)]; }

// The cast is sound because a successful decode yields a position in kSurfaces; a failure passes
// the decoder's message on unchanged.
std::expected<Surface, std::string> surface_from_json(const json::Value& value) {
  auto index = json_decode::decode_variant(value, kSurfaces);
  if (!index) return std::unexpected(index.error());
  return static_cast<Surface>(*index);
}

json::Value ActionDto::to_json() const {
  json::Object out;
  out.set("id", json::Value(id));
  out.set("label", json::Value(label));
  out.set("priority", json::Value(priority));
  out.set("kind", json::Value(kActionKinds[static_cast<std::size_t>(kind)]));
  out.set("outputDestroys", engine::output_destroys_to_json(output_destroys));
  set_flag(out, "pastes", pastes);
  // Tests the optional, not the value: a held first enumerator, numerically 0, is still written,
  // as "text".
  if (reads) out.set("reads", json::Value(kReads[static_cast<std::size_t>(*reads)]));
  set_flag(out, "solo", solo);
  // An engaged but empty list is written as [], which keeps it distinct from no list at all.
  if (warnings) out.set("warnings", texts(*warnings));
  return json::Value(std::move(out));
}

json::Value ProcessResultDto::to_json() const {
  json::Object out;
  out.set("itemKind", json::Value(item_kind));
  out.set("source", window(source));
  out.set("target", window(target));
  out.set("formats", formats);
  out.set("entities", engine::entities_to_json(entities));
  out.set("actions", action_list(actions));
  set_text(out, "filesOnlyTargetExport", files_only_target_export);
  set_flag(out, "readsFileContent", reads_file_content);
  set_flag(out, "targetTakesFilesOnly", target_takes_files_only);
  return json::Value(std::move(out));
}

json::Value PreviewResultDto::to_json() const {
  json::Object out;
  set_text(out, "text", text);
  if (warnings) out.set("warnings", texts(*warnings));
  // Warnings name their step by actionId, whereas the two per-step lists below identify a step by
  // position alone.
  json::Array step_warnings;
  for (const auto& step : per_step_warnings) {
    json::Object one;
    one.set("actionId", json::Value(step.action_id));
    one.set("warnings", texts(step.warnings));
    step_warnings.emplace_back(std::move(one));
  }
  out.set("perStepWarnings", json::Value(std::move(step_warnings)));
  json::Array next;
  for (const auto& step : per_step_next_actions) next.push_back(action_list(step));
  out.set("perStepNextActions", json::Value(std::move(next)));
  json::Array step_texts;
  // A step without text still adds an element, so later texts keep their index: "a", none, "b"
  // gives three elements with "b" at index 2.
  for (const auto& step : per_step_texts) step_texts.push_back(step ? json::Value(*step) : json::Value());
  out.set("perStepTexts", json::Value(std::move(step_texts)));
  if (result_formats) out.set("resultFormats", *result_formats);
  if (result_entities) out.set("resultEntities", engine::entities_to_json(*result_entities));
  // The object is written even when its entities are absent, so an empty fileContent differs from
  // a missing one.
  if (file_content) {
    json::Object content;
    if (file_content->entities) content.set("entities", engine::entities_to_json(*file_content->entities));
    out.set("fileContent", json::Value(std::move(content)));
  }
  if (export_labels) {
    json::Object labels;
    for (const auto& [key, label] : *export_labels) labels.set(key, json::Value(label));
    out.set("exportLabels", json::Value(std::move(labels)));
  }
  return json::Value(std::move(out));
}

// The visitor has one overload per artifact type and no catch-all, so a new alternative that
// matches none of them stops the build here instead of being written untagged.
json::Value artifact_to_json(const ApplyArtifact& artifact) {
  struct Visit {
    json::Value operator()(const FileSaved& a) const { return tagged("file-saved", {{"path", json::Value(a.path)}}); }
    json::Value operator()(const ExternalOpened& a) const {
      return tagged("external-opened", {{"target", json::Value(a.target)}});
    }
    json::Value operator()(const PastedAsFile& a) const {
      return tagged("pasted-as-file", {{"path", json::Value(a.path)}});
    }
  };
  return std::visit(Visit{}, artifact);
}

json::Value ApplyResultDto::to_json() const {
  json::Object out;
  set_text(out, "text", text);
  if (artifacts) {
    json::Array list;
    for (const auto& a : *artifacts) list.push_back(artifact_to_json(a));
    out.set("artifacts", json::Value(std::move(list)));
  }
  if (warnings) out.set("warnings", texts(*warnings));
  set_text(out, "altHtml", alt_html);
  return json::Value(std::move(out));
}

json::Value entry_to_json(const FilePreviewEntry& entry) {
  using namespace file_preview;
  // The kind tag tells a reader which members to expect. byteSize is left out for folder, missing
  // and unavailable entries, and is optional for external ones.
  struct Visit {
    json::Value operator()(const Text& e) const {
      return tagged("text", {{"name", json::Value(e.name)},
                             {"byteSize", json::Value(e.byte_size)},
                             {"text", json::Value(e.text)},
                             {"truncated", json::Value(e.truncated)},
                             {"formats", e.formats},
                             {"entities", engine::entities_to_json(e.entities)}});
    }
    json::Value operator()(const File& e) const {
      json::Value out = tagged("file", {{"name", json::Value(e.name)}, {"byteSize", json::Value(e.byte_size)}});
      // tagged returns a Value holding an object, so as_object can extend it in place with a
      // member that a braced list cannot make conditional.
      if (e.picture_url) out.as_object().set("pictureUrl", json::Value(*e.picture_url));
      return out;
    }
    json::Value operator()(const Folder& e) const { return tagged("folder", {{"name", json::Value(e.name)}}); }
    json::Value operator()(const Changed& e) const {
      return tagged("changed", {{"name", json::Value(e.name)}, {"byteSize", json::Value(e.byte_size)}});
    }
    json::Value operator()(const External& e) const {
      json::Value out = tagged("external", {{"name", json::Value(e.name)}});
      // A known size of 0 is still written, since the check is on the optional.
      if (e.byte_size) out.as_object().set("byteSize", json::Value(*e.byte_size));
      return out;
    }
    json::Value operator()(const Denied& e) const {
      return tagged("denied", {{"name", json::Value(e.name)}, {"byteSize", json::Value(e.byte_size)}});
    }
    json::Value operator()(const Missing& e) const { return tagged("missing", {{"name", json::Value(e.name)}}); }
    json::Value operator()(const Unavailable& e) const {
      return tagged("unavailable", {{"name", json::Value(e.name)}});
    }
  };
  return std::visit(Visit{}, entry);
}

json::Value FilePreviewDto::to_json() const {
  json::Array list;
  list.reserve(entries.size());
  for (const auto& e : entries) list.push_back(entry_to_json(e));
  json::Object out;
  out.set("entries", json::Value(std::move(list)));
  // Taken from its own field and not counted from the list, so it can differ from the number of
  // entries written.
  out.set("total", json::Value(total));
  return json::Value(std::move(out));
}

}  // namespace tervo::dto
