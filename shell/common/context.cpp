/*
 * Parses and prints semantic versions, and works out what a shell needs to serve its embedded
 * pages: the asset behind a path, its bytes, its content type, the policy header of a page, and
 * whether a window may run a command. A page request goes through lookup first; the asset it finds
 * is then unpacked, and its key decides the content type and the policy. The functions keep no
 * state between calls and work on the tables and texts passed in. lookup needs the asset table
 * sorted by key.
 */
#include "shell/include/context.h"

#include <algorithm>
#include <charconv>

#include <brotli/decode.h>

namespace tervo::shell {

namespace {

// Takes digits alone, without a leading zero: "0" and "10" pass, "01" and "" fail. A number too
// large for 64 bits comes back from from_chars as an error and is refused, not wrapped.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Walks the parts between dots: "rc.1" gives "rc" and "1". An empty part fails, so "", "rc." and
// "rc..1" are all refused.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut off before the dash is looked for, because it may hold a dash itself:
  // "1.2.3+a-b" has the build "a-b" and no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1))) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // The first dash splits, so later ones stay in the pre-release: "1.2.3-rc-1" gives "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1))) return std::nullopt;
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

namespace context {

// Tries four keys in turn: "/about" is looked up as "/about", "/about.html", "/about/index.html"
// and at last "/index.html". An unknown path therefore gets the root page, and null means that the
// table lacks even that.
const Asset* lookup(const AssetTable& table, std::string_view path) {
  auto find = [&](std::string_view key) -> const Asset* {
    auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    return it != table.assets.end() && it->key == key ? &*it : nullptr;
  };
  if (const Asset* exact = find(path)) return exact;
  if (const Asset* html = find(std::string(path) + ".html")) return html;
  std::string folder(path);
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (const Asset* index = find(folder + "/index.html")) return index;
  return find("/index.html");
}

// asset.size must be the exact unpacked length: data that needs more room fails in the decoder,
// and data that ends early fails the length check.
std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                              &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

// Compares endings case-sensitively, so "a.PNG" gets the fallback type. Each ending has one dot,
// at its start, so at most one can match and their order is free.
std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

std::string policy_header(const Csp& csp, const AssetTable& table, std::string_view page) {
  std::string out;
  for (const auto& directive : csp) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    if (!directive.sources.empty()) out += " " + directive.sources;
    // Hashes go to script-src alone: first those of the whole table, then those whose page equals
    // `page` exactly.
    if (directive.name != "script-src") continue;
    for (auto hash : table.script_hashes) {
      out += ' ';
      out += hash;
    }
    for (const auto& entry : table.page_hashes) {
      if (entry.page != page) continue;
      for (auto hash : entry.hashes) {
        out += ' ';
        out += hash;
      }
    }
  }
  return out;
}

// Pattern "*-b" on "a-a-b": the star first takes "a", "-" matches, "b" fails on "a", so the star
// grows by one and matching resumes behind it until the last "-b" fits.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with "*" only: greedy matching with one back-track point.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One grant must fit in locality, command and window together; an empty list allows nothing.
// Commands are compared whole, windows as patterns.
bool allows(std::span<const AccessGrant> access, std::string_view label, std::string_view command, bool local) {
  for (const auto& grant : access) {
    if (grant.local_only && !local) continue;
    if (std::find(grant.commands.begin(), grant.commands.end(), command) == grant.commands.end()) continue;
    for (const auto& pattern : grant.windows) {
      if (label_matches(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace context
}  // namespace tervo::shell
