// The action service as far as the catalogue goes: every engine action
// provider in registration order, then every host action, each as one entry
// of the catalogue the pages list.
//
// Chains, previews, application and the host actions themselves join this
// service with their commands; until the host actions exist the catalogue
// lists the engine's providers alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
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

class ActionsBackend {
 public:
  // `host_entries`: the host actions' entries in registry order, their ids
  // already "host:<provider id>".
  ActionsBackend(std::shared_ptr<const engine::TervoEngine> engine, std::vector<dto::ActionCatalogEntryDto> host_entries)
      : engine_(std::move(engine)), host_entries_(std::move(host_entries)) {}

  // One entry per engine provider ("engine:<provider id>"), then the host
  // entries. Takes no lock and cannot fail.
  std::vector<dto::ActionCatalogEntryDto> catalog() const;

 private:
  std::shared_ptr<const engine::TervoEngine> engine_;
  std::vector<dto::ActionCatalogEntryDto> host_entries_;
};

}  // namespace tervo::actions
