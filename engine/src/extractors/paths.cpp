// File paths (Unix, Windows drive and UNC forms) and the user names of
// home-folder paths.
#include <algorithm>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace ts = text_scan;

namespace {

constexpr std::string_view kUserNameClass = R"([^/\\\s"'<>|*?()\[\],;:]+)";

const LazyRegex UNIX_PATH_RE{R"(~?/[^\s"'<>|()\[\],;:]+)"};
const LazyRegex WIN_ABS_RE{R"((?-u:\b)[A-Za-z]:\\(?:[^\\\s"'<>|*?]+\\)*[^\\\s"'<>|*?]*)"};
const LazyRegex WIN_UNC_RE{R"(\\\\[^\\\s"'<>|*?/:]+(?:\\[^\\\s"'<>|*?/:]+)+)"};
const LazyRegex UNIX_HOME_RE{
    std::function<std::string()>([] { return "/(?:Users|home)/(" + std::string(kUserNameClass) + ")"; })};
const LazyRegex WIN_HOME_RE{std::function<std::string()>(
    [] { return R"((?i)(?-u:\b)[A-Za-z]:[\\/]users[\\/]()" + std::string(kUserNameClass) + ")"; })};

}  // namespace

bool unix_path_boundary(std::string_view text, std::size_t i) {
  if (i == 0) return true;
  const char32_t c = ts::decode_before(text, i);
  return ts::is_white_space(c) || c == U'"' || c == U'\'' || c == U'(' || c == U',' || c == U'[';
}

namespace {

// The first position at or after `p` where a Unix path could start: a "/",
// or a "~" before a "/", that `unix_path_boundary` allows.
std::optional<std::size_t> next_unix_path_start(std::string_view text, std::size_t p) {
  for (std::size_t slash = text.find('/', p); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    if (slash > p && text[slash - 1] == '~' && unix_path_boundary(text, slash - 1)) return slash - 1;
    if (unix_path_boundary(text, slash)) return slash;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Entity> FilePathExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  const auto push = [&](Span m) {
    const std::string_view value = text.substr(m.start, m.size());
    out.push_back({EntityType::FilePath,
                   std::string(value),
                   {m.start, m.end},
                   attributes(value.starts_with('~') ? "home-relative" : "absolute", {}, "unix")});
  };
  if (UNIX_PATH_RE.ok()) {
    // Matches that start without a boundary are skipped unseen: only the
    // positions a path may start at are searched from, so a long run of
    // path characters is not matched again at each of its slashes.
    std::size_t p = 0;
    while (p <= text.size()) {
      const auto start = next_unix_path_start(text, p);
      if (!start) break;
      const auto m = UNIX_PATH_RE.find(text, *start);
      if (!m) break;
      if (m->start == *start || unix_path_boundary(text, m->start)) {
        push(*m);
        p = std::max(m->start + 1, m->end);
      } else {
        p = m->start + 1;
      }
    }
  }
  const auto drive = match_all(text, WIN_ABS_RE, EntityType::FilePath, attributes("absolute", {}, "windows"));
  out.insert(out.end(), drive.begin(), drive.end());
  const auto unc = match_all(text, WIN_UNC_RE, EntityType::FilePath, attributes({}, {}, "unc"));
  out.insert(out.end(), unc.begin(), unc.end());
  sort_by_start(out);
  return out;
}

void push_username(std::vector<Entity>& out, std::string_view text, const Captures& match, bool unix_boundary) {
  if (unix_boundary && !unix_path_boundary(text, match.whole().start)) return;
  const auto name = match.group(1);
  if (!name) return;
  std::string lower(text.substr(name->start, name->size()));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (lower == "guest" || lower == "shared" || lower == "public" || lower == "default") return;
  out.push_back({EntityType::Username,
                 std::string(text.substr(name->start, name->size())),
                 {name->start, name->end},
                 std::nullopt});
}

std::vector<Entity> UsernameExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  UNIX_HOME_RE.for_each(text, [&](const Captures& m) {
    push_username(out, text, m, true);
    return true;
  });
  WIN_HOME_RE.for_each(text, [&](const Captures& m) {
    push_username(out, text, m, false);
    return true;
  });
  sort_by_start(out);
  return out;
}

}  // namespace tervo::engine::extractors
