// Text action "to-unix-timestamp": an ISO 8601 date-time that names its zone
// becomes a Unix timestamp (milliseconds when the text carries a fraction of
// a second, else seconds).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::to_unix_timestamp {

class ToUnixTimestampAction final : public ActionProvider {
 public:
  std::string_view id() const override;
  std::string_view catalog_label() const override;
  std::string_view description() const override;
  std::vector<ActionExample> examples() const override;
  bool keeps_document() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::to_unix_timestamp
