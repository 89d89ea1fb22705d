// Text action "clean-url": removes tracking parameters from a copied URL and
// reduces an Amazon product link to its canonical /dp/<id> form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::clean_url {

// Group 1 is the ten-character product identifier.
extern const LazyRegex AMAZON_PRODUCT_RE;

struct CleanUrlResult {
  std::string text;                  // the input unchanged when nothing applies
  std::vector<std::string> removed;  // removed query keys, as written, in query order
  bool amazon_simplified = false;
};

// Cleans the whole text (leading and trailing white space kept as it is).
CleanUrlResult clean_url(std::string_view text);

// Whether one of the host's dot-separated labels equals `word`.
bool host_is(std::string_view host, std::string_view word);

class CleanUrlAction final : public CatalogueProvider<CleanUrlAction> {
 public:
  static constexpr ProviderInfo kInfo{"clean-url", "Clean up URL", "Remove tracking parameters from a URL.",
                                      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::clean_url
