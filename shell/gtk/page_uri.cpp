/*
 * Works on text alone: nothing here loads an address or runs a command. The one test in
 * is_page_uri decides what counts as the page for resolve_page_url and page_path too, so the three
 * agree. shell_command_name and scheme_and_host cut their text at its separators and give none or
 * "" when its form is wrong.
 */
#include "shell/gtk/page_uri.h"

#include "base/excerpt.h"

namespace tervo::shell::gtk {

namespace {
std::string origin_slash() { return std::string(kPageOrigin) + "/"; }
}  // namespace

bool is_page_uri(std::string_view uri) {
  const std::string prefix = origin_slash();
  return uri.starts_with(prefix) || uri == kPageOrigin;
}

std::optional<std::string> resolve_page_url(std::string_view url) {
  if (is_page_uri(url)) return std::string(url);
  // A colon before the first "/", "?" or "#" marks a scheme, so "mailto:x" is refused;
  // "index.html?t=a:b" has its colon at 14, after the "?" at 10, and resolves.
  if (url.find("://") != std::string_view::npos || url.find(':') < url.find_first_of("/?#")) return std::nullopt;
  while (url.starts_with('/')) url.remove_prefix(1);
  return origin_slash() + std::string(url);
}

std::string page_path(std::string_view uri) {
  if (!is_page_uri(uri)) return "/";
  std::string_view rest = uri.substr(kPageOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

std::optional<std::string> shell_command_name(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = command.substr(kPrefix.size());
  const auto bar = rest.find('|');
  // The first bar splits, and both sides must hold text: "plugin:event|" gives none.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return std::string(rest.substr(0, bar)) + "." + std::string(rest.substr(bar + 1));
}

std::string not_allowed_message(std::string_view name) { return excerpt::of(name) + " not allowed by ACL"; }

std::string scheme_and_host(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view scheme = uri.substr(0, colon);
  for (char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return "";
  }
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return std::string(scheme) + ":";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Never the user information.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(scheme) + "://" + std::string(authority);
}

}  // namespace tervo::shell::gtk
