// Text action "to-unix-timestamp": an ISO 8601 date-time that names its zone
// becomes a Unix timestamp (milliseconds when the text carries a fraction of
// a second, else seconds).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::to_unix_timestamp {

class ToUnixTimestampAction final : public CatalogueProvider<ToUnixTimestampAction> {
 public:
  static constexpr ProviderInfo kInfo{"to-unix-timestamp", "Convert to Unix timestamp",
                                      "Convert a date and time with a time zone into a Unix timestamp.",
                                      ActionCategory::Format, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::to_unix_timestamp
