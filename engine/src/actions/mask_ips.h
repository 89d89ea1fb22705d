// Text action "mask-ips": cuts every IP address to its first two groups (203.0.x.x, 2001:db8::).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::mask_ips {

class MaskIpsAction final : public CatalogueProvider<MaskIpsAction> {
 public:
  static constexpr ProviderInfo kInfo{"mask-ips", "Mask IP addresses",
                                      "Replace IP addresses with a placeholder that keeps their shape.",
                                      ActionCategory::Privacy, true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

// The masked form of one address: IPv4 with four parts keeps the first two
// and ends in ".x.x"; IPv6 keeps up to two groups before any "::" and ends in
// "::"; anything else is returned as it is.
std::string mask_ip(std::string_view value);

}  // namespace tervo::engine::actions::mask_ips
