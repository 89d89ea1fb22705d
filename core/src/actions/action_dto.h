// Transfer objects of actions, previews and file previews: the surface an
// action runs for, the actions offered for an item, a chain's preview and
// result, and the preview of a files item. Keys are written in a fixed
// order; absent optionals are left out, some flags are written only when true.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/history/dto.h"
#include "engine/src/core/types.h"

namespace tervo::dto {

enum class Surface : std::uint8_t { SmartPaste, History };
// "smart-paste", "history".
std::string_view surface_text(Surface surface);
// "SmartPaste", "History", as messages and log lines name them.
std::string_view surface_name(Surface surface);
// Refuses any other text, naming the accepted values in order.
std::expected<Surface, std::string> surface_from_json(const json::Value& value);

struct ActionDto {
  enum class Kind : std::uint8_t { Transform, Modify, Export };
  enum class Reads : std::uint8_t { Text, Row };

  std::string id;
  std::string label;
  std::int32_t priority = 0;
  Kind kind = Kind::Transform;
  engine::OutputDestroys output_destroys;
  bool pastes = false;         // written only when true
  std::optional<Reads> reads;  // left out when absent
  bool solo = false;           // written only when true
  std::optional<std::vector<std::string>> warnings;

  json::Value to_json() const;
};

struct ProcessResultDto {
  std::string item_kind;
  std::optional<RawWindowInfo> source;  // null when absent
  std::optional<RawWindowInfo> target;  // null when absent
  json::Value formats = json::Array{};  // the engine's format signals
  std::vector<engine::Entity> entities;
  std::vector<ActionDto> actions;
  std::optional<std::string> files_only_target_export;
  bool reads_file_content = false;
  bool target_takes_files_only = false;

  json::Value to_json() const;
};

struct StepWarnings {
  std::string action_id;
  std::vector<std::string> warnings;
};

struct FileContentDto {
  std::optional<std::vector<engine::Entity>> entities;
};

struct PreviewResultDto {
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> warnings;
  std::vector<StepWarnings> per_step_warnings;
  std::vector<std::vector<ActionDto>> per_step_next_actions;
  std::vector<std::optional<std::string>> per_step_texts;
  std::optional<json::Value> result_formats;
  std::optional<std::vector<engine::Entity>> result_entities;
  std::optional<FileContentDto> file_content;
  std::optional<std::map<std::string, std::string>> export_labels;  // written in ascending key order

  json::Value to_json() const;
};

struct FileSaved {
  std::string path;
};
struct ExternalOpened {
  std::string target;
};
struct PastedAsFile {
  std::string path;
};
using ApplyArtifact = std::variant<FileSaved, ExternalOpened, PastedAsFile>;
json::Value artifact_to_json(const ApplyArtifact& artifact);

struct ApplyResultDto {
  std::optional<std::string> text;
  std::optional<std::vector<ApplyArtifact>> artifacts;
  std::optional<std::vector<std::string>> warnings;
  std::optional<std::string> alt_html;

  json::Value to_json() const;
};

// One path of a files item, tagged by `kind`.
namespace file_preview {
struct Text {
  std::string name;
  std::uint64_t byte_size = 0;
  std::string text;
  bool truncated = false;
  json::Value formats = json::Array{};
  std::vector<engine::Entity> entities;
};
struct File {
  std::string name;
  std::uint64_t byte_size = 0;
  std::optional<std::string> picture_url;
};
struct Folder {
  std::string name;
};
struct Changed {
  std::string name;
  std::uint64_t byte_size = 0;
};
struct External {
  std::string name;
  std::optional<std::uint64_t> byte_size;
};
struct Denied {
  std::string name;
  std::uint64_t byte_size = 0;
};
struct Missing {
  std::string name;
};
struct Unavailable {
  std::string name;
};
}  // namespace file_preview

using FilePreviewEntry =
    std::variant<file_preview::Text, file_preview::File, file_preview::Folder, file_preview::Changed,
                 file_preview::External, file_preview::Denied, file_preview::Missing, file_preview::Unavailable>;
json::Value entry_to_json(const FilePreviewEntry& entry);

struct FilePreviewDto {
  std::vector<FilePreviewEntry> entries;
  std::uint64_t total = 0;

  json::Value to_json() const;
};

}  // namespace tervo::dto
