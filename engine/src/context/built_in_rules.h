// The built-in context rules: 224 rules that map application names, web hosts,
// URL paths and window titles to a category, an app id and, where the
// category's defaults do not fit, explicit content lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/core/types.h"

namespace tervo::engine::context {

inline constexpr std::size_t kBuiltInRuleCount = 224;
inline constexpr std::int32_t kBrowserRulePriority = 10;
inline constexpr std::int32_t kWebRulePriority = 200;
// Web rules that must beat a broader host rule on the same host.
inline constexpr std::int32_t kWebOverrideRulePriority = 210;

// A rule on the application name; priority 10 when `low_priority` is set,
// none (100) otherwise. Absent when the pattern does not compile.
std::optional<ContextRule> app_rule(std::string_view id, bool low_priority, std::string_view pattern,
                                    ContextRuleSet set);
// A rule on the whole URL. Absent when the pattern does not compile.
std::optional<ContextRule> url_rule(std::string_view id, std::int32_t priority, std::string_view pattern,
                                    ContextRuleSet set);
// A rule on the URL's host: `hosts` is an alternation of escaped host names;
// any subdomain matches; the host ends at a port, "/", "?", "#" or the end.
std::optional<ContextRule> host_rule(std::string_view id, std::string_view hosts, ContextRuleSet set);
// A rule on the URL's host and the path right after it (and any port). Absent
// when `path` does not begin with "/".
std::optional<ContextRule> host_path_rule(std::string_view id, std::int32_t priority, std::string_view hosts,
                                          std::string_view path, ContextRuleSet set);
// A rule on OneDrive's personal web host and the window title.
std::optional<ContextRule> host_title_rule(std::string_view id, std::string_view title_pattern, ContextRuleSet set);

// Markdown-first writing applications: text editors that take Markdown.
ContextRuleSet markdown_first_editor();

// The category's default capabilities without the excluded kinds, in their
// default order.
std::vector<ContentKind> category_renders_without(AppCategory category, std::initializer_list<ContentKind> excluded);

// The table, built once on first access (thread-safe) and read-only after.
const std::vector<ContextRule>& RULES();

}  // namespace tervo::engine::context
