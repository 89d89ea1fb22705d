#include "core/src/actions/actions_backend.h"

#include <array>

namespace tervo::dto {

std::string_view catalog_category_text(std::uint8_t category) {
  static constexpr std::array<std::string_view, 5> kNames{"format", "privacy", "text", "data", "export"};
  return category < kNames.size() ? kNames[category] : kNames[0];
}

json::Value ActionCatalogEntryDto::to_json() const {
  json::Array ids(action_ids.begin(), action_ids.end());
  json::Array list;
  list.reserve(examples.size());
  for (const auto& e : examples) {
    json::Object example;
    example.set("actionId", json::Value(e.action_id));
    example.set("label", json::Value(e.label));
    example.set("before", json::Value(e.before));
    example.set("after", json::Value(e.after));
    list.push_back(json::Value(std::move(example)));
  }
  json::Object out;
  out.set("id", json::Value(id));
  out.set("label", json::Value(label));
  out.set("description", json::Value(description));
  out.set("category", json::Value(catalog_category_text(category)));
  out.set("actionIds", json::Value(std::move(ids)));
  out.set("safetyCritical", json::Value(safety_critical));
  out.set("examples", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

}  // namespace tervo::dto

namespace tervo::actions {

std::vector<dto::ActionCatalogEntryDto> ActionsBackend::catalog() const {
  std::vector<dto::ActionCatalogEntryDto> out;
  const auto providers = engine_->action_providers();
  out.reserve(providers.size() + host_entries_.size());
  for (const auto& provider : providers) {
    dto::ActionCatalogEntryDto entry;
    entry.id = "engine:" + std::string(provider->id());
    entry.label = std::string(provider->catalog_label());
    entry.description = std::string(provider->description());
    entry.category = static_cast<std::uint8_t>(provider->category());
    entry.action_ids = provider->action_ids();
    entry.safety_critical = provider->safety_critical();
    for (auto& e : provider->examples()) {
      entry.examples.push_back({std::move(e.action_id), std::move(e.label), std::move(e.before), std::move(e.after)});
    }
    out.push_back(std::move(entry));
  }
  out.insert(out.end(), host_entries_.begin(), host_entries_.end());
  return out;
}

}  // namespace tervo::actions
