/*
 * Shortens IP addresses to a network-like prefix, with separate rules for colon and dotted forms.
 * transform() applies mask_ip() through mask_entities() and reports how many entities were
 * selected. suggest() looks only at the entity list, so it does no parsing of its own.
 */
#include "engine/src/actions/mask_ips.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::mask_ips {

namespace {

// Empty pieces are kept and empty text yields one empty piece, so the result has at least one
// element. The views point into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string mask_ip(std::string_view value) {
  // Colons are tested first, so an IPv6 address with a dotted tail takes this branch.
  if (value.find(':') != std::string_view::npos) {
    // Without "::" the whole value is the head. For "::1" the head is empty, no piece is kept and
    // the result is just "::".
    const std::string_view head = value.substr(0, value.find("::"));
    std::vector<std::string_view> kept;
    for (std::string_view piece : split(head, ':')) {
      if (!piece.empty() && kept.size() < 2) kept.push_back(piece);
    }
    return fmt::format("{}::", fmt::join(kept, ":"));
  }
  const auto parts = split(value, '.');
  if (parts.size() != 4) return std::string(value);
  return fmt::format("{}.{}.x.x", parts[0], parts[1]);
}

std::vector<ActionExample> MaskIpsAction::examples() const {
  return {example(kInfo, "Server 203.0.113.42 refused 198.51.100.7", "Server 203.0.x.x refused 198.51.x.x")};
}
OutputDestroys MaskIpsAction::output_destroys() const { return OutputDestroys::of({EntityType::Ip}); }

std::vector<ProviderActionDraft> MaskIpsAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::Ip})) return {};
  return one_draft(kInfo.id, kInfo.label, 90, true);
}

std::expected<TransformOutput, std::string> MaskIpsAction::transform(std::string_view, const ActionInput& input) const {
  auto masked = mask_entities(input, {EntityType::Ip}, [](const Entity& e) { return mask_ip(e.value); });
  if (!masked) return unchanged(input.text);
  const std::size_t n = masked->selected.size();
  return with_note(std::move(masked->text), fmt::format("Masked {} IP {}", n, plural(n, "address", "addresses")));
}

}  // namespace tervo::engine::actions::mask_ips
