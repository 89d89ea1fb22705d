// The action service: the catalogue of engine and host actions, the offer
// for one item, and the application, preview and saved edit of a chain, with
// the derived items they store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/src/actions/chain.h"
#include "core/src/actions/host_provider.h"
#include "core/src/database/db.h"
#include "core/src/files/file_content.h"
#include "core/src/history/backend.h"
#include "engine/src/engine.h"

namespace tervo::dto {

struct ActionExampleDto {
  std::string action_id;
  std::string label;
  std::string before;
  std::string after;
  friend bool operator==(const ActionExampleDto&, const ActionExampleDto&) = default;
};

// {"id","label","description","category","actionIds","safetyCritical","examples"};
// category 0 to 4 is written "format", "privacy", "text", "data", "export".
struct ActionCatalogEntryDto {
  std::string id;
  std::string label;
  std::string description;
  std::uint8_t category = 0;
  std::vector<std::string> action_ids;
  bool safety_critical = false;
  std::vector<ActionExampleDto> examples;
  json::Value to_json() const;
  friend bool operator==(const ActionCatalogEntryDto&, const ActionCatalogEntryDto&) = default;
};

// "format", "privacy", "text", "data", "export"; "format" for a number out of range.
std::string_view catalog_category_text(std::uint8_t category);

}  // namespace tervo::dto

namespace tervo::actions {

// The file a derived text still stands for.
struct RememberedFile {
  std::string file_name;
  bool bom = false;
  std::uint32_t mode = 0;
  friend bool operator==(const RememberedFile&, const RememberedFile&) = default;
};

// The text with "&" (first), "<" and ">" escaped; nothing else.
std::string html_escape(std::string_view text);

// The examples of an entry with "<prefix>:" before each action id.
std::vector<dto::ActionExampleDto> example_dtos(const std::vector<engine::ActionExample>& examples,
                                                std::string_view prefix);

class ActionsBackend {
 public:
  using DisabledSource = std::function<std::vector<std::string>()>;
  using SpawnBackground = std::function<void(std::function<void()>)>;
  using FileTextResult = std::variant<file_content::FileText, file_content::Ineligible>;

  ActionsBackend(db::ConnectionRef writer, db::ConnectionRef reader_1, db::ConnectionRef reader_2,
                 std::shared_ptr<backend::Backend> backend, std::shared_ptr<const engine::TervoEngine> engine,
                 HostRegistry registry, std::string engine_version, DisabledSource disabled_source,
                 SpawnBackground spawn_background = {});

  // One row per engine provider ("engine:<provider id>"), then one per host
  // action ("host:<id>"). Takes no lock and cannot fail.
  std::vector<dto::ActionCatalogEntryDto> catalog() const;

  // The catalogue ids the user disabled.
  StringSet disabled_set() const;
  // Validates a chain the Smart Paste popup wants to restore.
  std::expected<void, HostError> validate_restored_chain(const dto::ClipboardItemDto& item,
                                                         const file_content::FileText* file_text,
                                                         const std::vector<std::string>& action_ids,
                                                         const std::optional<dto::RawWindowInfo>& target_window) const;

  // The text of the one copied file of a files item, or why there is none.
  std::expected<FileTextResult, HostError> file_text(std::string_view item_id) const;
  // The actions on offer for an item.
  std::expected<dto::ProcessResultDto, HostError> process(std::string_view item_id,
                                                          const file_content::FileText* file_text,
                                                          const std::optional<dto::RawWindowInfo>& target_window,
                                                          dto::Surface surface) const;

  std::expected<dto::ApplyResultDto, HostError> apply(std::string_view item_id,
                                                      const std::vector<std::string>& action_ids,
                                                      const std::optional<dto::RawWindowInfo>& target_window,
                                                      dto::Surface surface) const;
  std::expected<dto::PreviewResultDto, HostError> preview(std::string_view item_id,
                                                          const std::vector<std::string>& action_ids,
                                                          const std::optional<dto::RawWindowInfo>& target_window,
                                                          dto::Surface surface) const;
  std::expected<dto::ClipboardItemDto, HostError> save_edit(std::string_view item_id, std::string_view text,
                                                            const std::vector<std::string>& action_ids,
                                                            const std::optional<dto::RawWindowInfo>& target_window,
                                                            dto::Surface surface) const;

  // Classifies a text and stores it as a new text item derived from `parent`;
  // announces it and gives its id.
  std::expected<std::string, HostError> classify_and_insert_derived(
      const dto::ClipboardItemDto& parent, std::string_view text,
      const std::optional<dto::RawWindowInfo>& target_window, bool manual_secret,
      const std::optional<RememberedFile>& remembered_file) const;

  // The item without its rich-text alternatives, read on reader 1.
  std::expected<dto::ClipboardItemDto, HostError> load_item(std::string_view item_id) const;
  // True when no id of the chain drops the document.
  bool keeps_document(const std::vector<std::string>& action_ids) const;
  std::expected<std::optional<RememberedFile>, HostError> remembered_file(const dto::ClipboardItemDto& item) const;
  // Keeps a later Smart Paste summon on the item that was newest before a
  // derived row; failures are only logged.
  void pin_summon_target() const;
  // Whether the chain starts from the text of the item's one copied file.
  std::expected<std::optional<file_content::FileText>, HostError> content_for_chain(
      const dto::ClipboardItemDto& item, const std::vector<std::string>& action_ids) const;

  const HostRegistry& registry() const { return *registry_; }
  const StringSet& document_dropping_ids() const { return *document_dropping_ids_; }
  const std::string& engine_version() const { return engine_version_; }

 private:
  ChainDeps chain_deps() const;

  std::shared_ptr<const HostRegistry> registry_;
  std::string engine_version_;
  db::ConnectionRef writer_;
  db::ConnectionRef reader_1_;
  db::ConnectionRef reader_2_;
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<const engine::TervoEngine> engine_;
  DisabledSource disabled_source_;
  SpawnBackground spawn_background_;
  std::shared_ptr<const StringSet> document_dropping_ids_;
};

}  // namespace tervo::actions
