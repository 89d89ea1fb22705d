// The application's generated configuration: identity and version, both
// variants of the page's security policy, the access list of the shell's own
// commands, the updater settings and the embedded page. Built once at start
// and handed to the shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/src/services/installed_tree.h"
#include "shell/include/app.h"
#include "shell/include/context.h"

namespace tervo::app_context {

inline constexpr std::string_view kProductName = "Tervo";
inline constexpr std::string_view kIdentifier = "app.tervo.desktop";
inline constexpr std::string_view kDescription = "Context-aware clipboard";
inline constexpr std::string_view kPackageName = "tervo";
// The product's own web site, the only place a notice's link may point to.
inline constexpr std::string_view kWebSite = "https://tervo.app";
// The shell commands that the access list grants.
inline constexpr std::string_view kEventCommands[] = {"event.listen", "event.unlisten", "event.emit", "event.emit_to"};
inline constexpr std::string_view kDragCommand = "window.start_dragging";

// The release host of the update manifest and the notice feed: the
// installed tree's, else installed_tree::kBuiltReleaseHost.
std::string release_host();

// The updater section: the manifest on the release host and the installed
// tree's update key (Base64 of the public key file's text; empty from a
// build folder or when the tree carries none).
shell::UpdaterSettings updater_settings();

// The complete configuration over the given page. Reads nothing but the
// installed tree's product file (once). Fails (with the
// broken invariant) only when the built-in values are invalid: a window-label
// pattern, a URL or the version text.
std::expected<shell::Context, std::string> build(const shell::AssetTable& assets);
// Over the page compiled into the program.
std::expected<shell::Context, std::string> build();

// build() on a thread of its own with an 8 MiB stack, waited for. A thread
// that cannot be made fails with "unable to create thread with 8MiB stack: <reason>".
std::expected<shell::Context, std::string> build_on_deep_stack();

// The identity the shell's builder takes.
shell::AppConfig app_config(const shell::Context& context);

}  // namespace tervo::app_context
