// The application's build-time configuration as the shell reads it: identity
// and version, the page's content security policy with its script hashes,
// the access list of the shell's own commands, the updater settings and the
// embedded page's asset table. Made once at start and never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::shell {

// major.minor.patch with optional pre-release and build parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the leading "-"
  std::string build;  // without the leading "+"

  // Strict: digits without leading zeros, dot-separated identifiers of
  // letters, digits and "-".
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string product_name;
  std::string identifier;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// One directive of a content security policy and its sources.
struct CspDirective {
  std::string name;
  std::string sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};
using Csp = std::vector<CspDirective>;

// One embedded file: its absolute path key and its Brotli-compressed bytes.
struct Asset {
  std::string_view key;
  std::string_view compressed;
  std::size_t size = 0;  // uncompressed
};

// The inline-script hashes of one HTML file.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The embedded page, fixed at build time: records sorted by key, and the
// 'sha256-<Base64>' sources of every script file (applied to every HTML page)
// and of each page's inline scripts.
struct AssetTable {
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// One grant of the access list: the shell commands ("event.listen",
// "window.start_dragging", ...) that windows whose label matches one of the
// patterns ("*" matches any run of characters) may call while they show our
// own page.
struct AccessGrant {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> commands;
  bool local_only = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the update manifest's address
  std::string pubkey;                  // Base64 of the public key file's text
};

struct Context {
  PackageInfo package;
  std::string frontend_dist;           // where the build took the page from
  std::optional<std::string> dev_url;  // a development build's page server
  bool development = false;            // which policy applies
  Csp csp_production;
  Csp csp_development;
  std::vector<AccessGrant> access;
  UpdaterSettings updater;
  bool global_api = true;  // the shell injects its script API
  AssetTable assets;

  const Csp& csp() const { return development ? csp_development : csp_production; }
};

namespace context {

// The record for a page path: the exact key, then "<path>.html", then
// "<path>/index.html", then "/index.html"; null when none is in the table.
const Asset* lookup(const AssetTable& table, std::string_view path);

// The plain bytes of a record; none when they cannot be decompressed.
std::optional<std::string> decompress(const Asset& asset);

// The Content-Type of a served file, by its extension.
std::string_view mime_type(std::string_view path);

// The policy header of an HTML response: every directive as "name sources",
// joined by "; ", with every script hash that applies to `page` appended to
// script-src.
std::string policy_header(const Csp& csp, const AssetTable& table, std::string_view page);

// Whether the window `label` may call the shell command `command` (for a
// page of ours: `local` true).
bool allows(std::span<const AccessGrant> access, std::string_view label, std::string_view command, bool local);

// Whether `label` matches the pattern, "*" standing for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace context
}  // namespace tervo::shell
