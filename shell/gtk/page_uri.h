// Addresses of the page and names of the shell's own commands (no GTK here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tervo::shell::gtk {

// The private scheme that serves the embedded page, and its one origin.
inline constexpr std::string_view kPageScheme = "tervo-app";
inline constexpr std::string_view kPageOrigin = "tervo-app://localhost";

// Whether `uri` is a document of our page: the page scheme on its one host.
bool is_page_uri(std::string_view uri);

// The address a window loads for its configured URL: a relative page URL
// ("index.html?surface=popup") resolves against the page origin; an address
// of the page itself stays; anything else is none.
std::optional<std::string> resolve_page_url(std::string_view url);

// "scheme://host" of an address, for the log: the rest may come from copied
// text. "scheme:" for an address without a host; "" when there is no scheme.
std::string scheme_and_host(std::string_view uri);

// The path of a page address without query or fragment ("/index.html").
std::string page_path(std::string_view uri);

// A shell command as the page sends it ("plugin:event|listen") and its
// access-list name ("event.listen"); none for a program command.
std::optional<std::string> shell_command_name(std::string_view command);

// The access list's refusal text.
std::string not_allowed_message(std::string_view name);

}  // namespace tervo::shell::gtk
