// E-mail addresses, web addresses, IP addresses, UUIDs and phone numbers.
#include <algorithm>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace ts = text_scan;

namespace {

const LazyRegex EMAIL_RE{R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"};
const LazyRegex URL_WIDE_RE{R"((?:https?|ftp)://[^\s<>"')\]]+)"};
const LazyRegex IPV4_RE{
    R"((?-u:\b)(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(?-u:\b))"};
const LazyRegex IPV6_BROAD_RE{R"([0-9a-fA-F]{0,4}(?::[0-9a-fA-F]{0,4}){2,7})"};
const LazyRegex UUID_RE{
    R"((?-u:\b)[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}(?-u:\b))"};
const LazyRegex NANP_PHONE_RE{R"((?:\+?1[-.\s]?)?\(?[2-9][0-9]{2}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})"};
const LazyRegex INTL_PHONE_RE{R"(\+[1-9][0-9]{0,2}(?:[\s.\-]?\(?[0-9]{1,4}\)?){2,})"};

bool is_local_part_byte(char c) {
  return ts::is_ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}

bool is_word_byte(char c) { return ts::is_ascii_alnum(c) || c == '_'; }

// 1 to 4 hexadecimal digits.
bool valid_group(std::string_view group) {
  return !group.empty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), ts::is_hex_digit);
}

// The groups of a colon-separated list; none for an empty text.
std::vector<std::string_view> split_groups(std::string_view text) {
  std::vector<std::string_view> groups;
  if (text.empty()) return groups;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(':', from);
    groups.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return groups;
}

bool valid_ipv6(std::string_view c) {
  const std::size_t gap = c.find("::");
  if (gap == std::string_view::npos) {
    const auto groups = split_groups(c);
    return groups.size() == 8 && std::all_of(groups.begin(), groups.end(), valid_group);
  }
  if (c.find("::", gap + 2) != std::string_view::npos) return false;
  auto groups = split_groups(c.substr(0, gap));
  const auto tail = split_groups(c.substr(gap + 2));
  groups.insert(groups.end(), tail.begin(), tail.end());
  return !groups.empty() && groups.size() <= 7 && std::all_of(groups.begin(), groups.end(), valid_group);
}

}  // namespace

std::vector<Entity> EmailExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  scan(text, EMAIL_RE, [&](const Captures& m) {
    const Span span = m.whole();
    std::size_t j = span.start;
    while (j > 0 && is_local_part_byte(text[j - 1])) --j;
    if (j > 0 && (text[j - 1] == '/' || text[j - 1] == '\\')) {
      // The user part of a web address or a path: go on after its "@".
      return span.start + m.text(0).find('@') + 1;
    }
    out.push_back(entity(m, EntityType::Email));
    return std::max(span.start + 1, span.end);
  });
  return out;
}

std::vector<Entity> UrlExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  scan(text, URL_WIDE_RE, [&](const Captures& m) {
    const Span span = m.whole();
    std::size_t t = span.end;
    while (t > span.start && std::string_view("!),.:;?]").find(text[t - 1]) != std::string_view::npos) --t;
    const std::size_t k = m.text(0).find("://");
    if (t <= span.start + k + 3) return span.start + 1;
    out.push_back(
        {EntityType::Url, std::string(text.substr(span.start, t - span.start)), {span.start, t}, std::nullopt});
    return t;
  });
  return out;
}

std::vector<Entity> IpExtractor::extract(std::string_view text) const {
  std::vector<Entity> out = match_all(text, IPV4_RE, EntityType::Ip, attributes("ipv4"));
  const AttributesBox ipv6 = attributes("ipv6");
  scan(text, IPV6_BROAD_RE, [&](const Captures& m) {
    const Span span = m.whole();
    const bool touches_word =
        (span.start > 0 && is_word_byte(text[span.start - 1])) || ts::byte_is(text, span.end, is_word_byte);
    if (touches_word) return span.start + 1;
    const std::string_view candidate = m.text(0);
    if (valid_ipv6(candidate)) {
      out.push_back({EntityType::Ip, std::string(candidate), {span.start, span.end}, ipv6});
    }
    return std::max(span.start + 1, span.end);
  });
  sort_by_start(out);
  return out;
}

std::vector<Entity> UuidExtractor::extract(std::string_view text) const {
  return match_all(text, UUID_RE, EntityType::Uuid);
}

std::vector<Entity> PhoneExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  for (const Captures& m : scan_with(NANP_PHONE_RE, text)) out.push_back(phone_entity(text, m.whole()));
  for (const Captures& m : scan_with(INTL_PHONE_RE, text)) {
    Entity e = phone_entity(text, m.whole());
    const auto digits = std::count_if(e.value.begin(), e.value.end(), ts::is_ascii_digit);
    if (digits >= 7 && digits <= 15) out.push_back(std::move(e));
  }
  return sort_and_drop_overlaps(std::move(out));
}

}  // namespace tervo::engine::extractors
