/*
 * Answers the questions about host actions that need no particular action: which item kinds and
 * surfaces one serves, which provider owns an id, and which file an item came from.
 * HostRegistry::create checks the ids before it takes the providers, so find then has at most one
 * match.
 */
#include "core/src/actions/host_provider.h"

#include <algorithm>
#include <unordered_set>

namespace tervo::actions {

bool HostActionContext::target_has(engine::ContentKind capability) const {
  return target && std::ranges::find(target->capabilities, capability) != target->capabilities.end();
}

bool HostActionProvider::applies_to_kind(dto::ItemKind kind) const {
  return std::ranges::find(applies_to(), kind) != applies_to().end();
}

bool HostActionProvider::serves(dto::Surface surface) const {
  if (auto list = surfaces()) return std::ranges::find(*list, surface) != list->end();
  return kind() != Kind::Export || surface == dto::Surface::History;
}

std::expected<HostRegistry, std::string> HostRegistry::create(
    std::vector<std::unique_ptr<HostActionProvider>> providers) {
  std::unordered_set<std::string> seen;
  for (const auto& p : providers) {
    if (!seen.emplace(p->id()).second) return std::unexpected("duplicate host action id: " + std::string(p->id()));
  }
  HostRegistry registry;
  registry.providers_ = std::move(providers);
  return registry;
}

const HostActionProvider* HostRegistry::find(std::string_view id) const {
  for (const auto& p : providers_) {
    // The registry keeps ownership, so the pointer must not be deleted or used after the
    // registry's providers are gone.
    if (p->id() == id) return p.get();
  }
  return nullptr;
}

std::optional<std::string> single_file_name(const dto::ClipboardItemDto& item) {
  const auto* files = std::get_if<dto::FilesItem>(&item.item);
  if (!files || files->paths.size() != 1) return std::nullopt;
  auto name = std::filesystem::path(files->paths.front()).filename().string();
  // A path such as "a/b/" has an empty filename and gives none.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> source_file_name_of(const dto::ClipboardItemDto& item) {
  // A text item without a source file name ends here with none.
  if (const auto* t = std::get_if<dto::TextItem>(&item.item)) return t->source_file_name;
  return single_file_name(item);
}

}  // namespace tervo::actions
