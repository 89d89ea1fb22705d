/*
 * Accepts a one-line text in two steps: a full address with its scheme is taken at once, and
 * otherwise a bare domain must also get past a list of file extensions. A source that prefers
 * links changes the confidence of a bare domain, not whether it is accepted.
 */
#include "engine/src/detectors/url_detector.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace url_detector {

namespace {

// The host is any run without white space, "/", "?" or "#", so a port passes here; a bare domain
// followed by a port does not match the pattern below.
const LazyRegex FULL_URL_RE(R"re(^(?i:https?|ftps?)://[^\s/?#]+([/?#][^\s]*)?$)re");
const LazyRegex BARE_DOMAIN_RE(
    R"re(^([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,24}(/[^\s]*)?(\?[^\s#]*)?(#[^\s]*)?$)re");

// File extensions that end file names rather than domain names.
constexpr std::array<std::string_view, 47> kFileExtensions = {
    "js",  "ts",    "jsx",  "tsx", "py",   "rb",  "go",   "rs",   "java", "c",    "cpp",  "cs",
    "php", "swift", "kt",   "md",  "txt",  "csv", "json", "yaml", "yml",  "toml", "xml",  "html",
    "htm", "css",   "scss", "sh",  "bash", "zsh", "fish", "ps1",  "png",  "jpg",  "jpeg", "gif",
    "svg", "pdf",   "zip",  "tar", "gz",   "log", "env",  "lock", "cfg",  "conf", "ini"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

}  // namespace

std::optional<FormatSignal> recognize(std::string_view text, bool prefers_links) {
  const std::string_view t = trim(text);
  if (t.empty() || contains(t, "\n")) return std::nullopt;
  if (FULL_URL_RE.is_match(t)) return make_signal("url", FormatCategory::Text, 1.0, true);
  if (!BARE_DOMAIN_RE.is_match(t)) return std::nullopt;

  // The path is cut off first, so "example.com/app.js" is judged by "com" and kept, while "app.js"
  // is judged by "js" and refused.
  const std::string_view host = t.substr(0, t.find_first_of("/?#"));
  const std::size_t dot = host.rfind('.');
  const std::string last_label = ascii_lower(dot == std::string_view::npos ? host : host.substr(dot + 1));
  // Some listed extensions are also top-level domains: "example.rs" is refused here, while the
  // same name with a scheme has already returned above.
  if (std::find(kFileExtensions.begin(), kFileExtensions.end(), last_label) != kFileExtensions.end()) {
    return std::nullopt;
  }
  return make_signal("url", FormatCategory::Text, prefers_links ? 0.8 : 0.7, false);
}

}  // namespace url_detector

std::optional<FormatSignal> UrlDetector::detect(const DetectInput& input) const {
  return url_detector::recognize(input.text, prefers(input.source, ContentKind::Link));
}

}  // namespace tervo::engine::detectors
