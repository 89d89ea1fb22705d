// Application context resolution: from what the platform reports about a
// window (application name, title, page URL) to its category, the content it
// prefers and takes, and the canonical id of the application or service.
#pragma once

#include <span>

#include "engine/src/core/types.h"

namespace tervo::engine::context {

// Priority of a rule that names none.
inline constexpr std::int32_t kDefaultRulePriority = 100;

// Resolves a window against an ordered rule list. Every output (category,
// app id, preferences, capabilities) goes to the matching rule with the
// highest priority that sets it; on equal priority the earlier rule keeps it.
// Lists no rule sets come from the category defaults; code and text editors
// then adjust them to the file named in the window title. Never fails.
AppContext resolve_app_context(std::span<const ContextRule> rules, const RawWindowInfo& window);

// True when every expression of the rule finds a match in its field of the
// window; an expression whose field the window lacks fails.
bool rule_matches(const ContextRule& rule, const RawWindowInfo& window);

// The lists a category gets when no matching rule sets them; empty for
// Other and Unset.
std::span<const ContentKind> default_preferences(AppCategory category);
std::span<const ContentKind> default_capabilities(AppCategory category);

}  // namespace tervo::engine::context
