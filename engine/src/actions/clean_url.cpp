/*
 * Cuts a URL into views of its scheme, authority, path, query and fragment, filters the query and
 * joins the parts again. An Amazon product path is tried first and ends the work; otherwise the
 * host selects extra query keys that join the general list, and each query piece is kept or
 * recorded as removed. Host matching expects lower-case input, so the host is lowered once before
 * any rule sees it. suggest and transform both run the same cleaning, so the action is offered
 * exactly when the cleaning changes something.
 */
#include "engine/src/actions/clean_url.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::clean_url {

// The identifier must be followed by a delimiter or the end of the path, so a longer run of
// capitals and digits does not match by its first ten characters. "/Some-Book/dp/ABCDE12345/ref=x"
// captures "ABCDE12345".
const LazyRegex AMAZON_PRODUCT_RE("/(?:dp|gp/product|gp/aw/d|product)/([A-Z0-9]{10})(?:[/?#]|$)");

namespace {

// Removed on every host, compared without regard to ASCII case (besides
// every key beginning with "utm_").
constexpr std::array<std::string_view, 19> kTrackingKeys = {
    "fbclid", "gclid", "gbraid",  "wbraid",    "msclkid",     "yclid",  "dclid",   "mc_eid", "mc_cid",      "_hsenc",
    "_hsmi",  "_ga",   "vero_id", "vero_conv", "pk_campaign", "pk_kwd", "mkt_tok", "trk",    "trkcampaign",
};

// The arrays from here to kReddit apply only on hosts matched through kHostRules. A key such as
// "s" or "t" on any other host stays in the URL.
constexpr std::array<std::string_view, 1> kSi = {"si"};
constexpr std::array<std::string_view, 1> kSpm = {"spm"};
constexpr std::array<std::string_view, 1> kIgshid = {"igshid"};
constexpr std::array<std::string_view, 1> kRef = {"ref"};
constexpr std::array<std::string_view, 8> kTiktok = {"_t",     "_r",           "is_from_webapp", "sender_device",
                                                     "web_id", "share_app_id", "share_link_id",  "tt_from"};
constexpr std::array<std::string_view, 4> kTwitter = {"s", "t", "ref_src", "ref_url"};
constexpr std::array<std::string_view, 1> kMibextid = {"mibextid"};
constexpr std::array<std::string_view, 3> kReddit = {"share_id", "correlation_id", "ref_source"};

// The span does not own its keys; it views one of the static arrays above. The label must be lower
// case, since it is compared exactly with a lowered host.
struct HostRule {
  std::string_view label;
  std::span<const std::string_view> keys;
};

// Tried in order; the first match supplies the extra keys. X's own domain
// is handled beside its "twitter" rule.
constexpr std::array<HostRule, 11> kHostRules = {{
    {"youtube", kSi},
    {"youtu", kSi},
    {"spotify", kSi},
    {"aliexpress", kSpm},
    {"instagram", kIgshid},
    {"amazon", kRef},
    {"tiktok", kTiktok},
    {"twitter", kTwitter},
    {"facebook", kMibextid},
    {"fb", kMibextid},
    {"reddit", kReddit},
}};

// Bytes outside A to Z pass through, so multi-byte UTF-8 characters are left intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// "x" is not a label rule because host_is would then match any host with that label, such as
// x.example.org. The leading dot in the suffix keeps "notx.com" out.
bool is_x_host(std::string_view host) { return host == "x.com" || host.ends_with(".x.com"); }

std::span<const std::string_view> extra_keys(std::string_view host) {
  for (const HostRule& rule : kHostRules) {
    if (host_is(host, rule.label) || (rule.label == "twitter" && is_x_host(host))) return rule.keys;
  }
  return {};
}

// Compares a lowered copy, so "UTM_Source" matches while the caller still holds the key as written
// for the note.
bool is_tracking_key(std::string_view key, std::span<const std::string_view> extra) {
  const std::string lower = ascii_lower(key);
  if (lower.starts_with("utm_")) return true;
  for (std::string_view k : kTrackingKeys)
    if (lower == k) return true;
  for (std::string_view k : extra)
    if (lower == k) return true;
  return false;
}

}  // namespace

bool host_is(std::string_view host, std::string_view word) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    if (host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start) == word) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

CleanUrlResult clean_url(std::string_view text) {
  CleanUrlResult result{std::string(text), {}, false};
  // The lengths of lead and tail come from pointer arithmetic, which needs trim to return a view
  // into text and not a copy.
  const std::string_view body = trim(text);
  const std::string_view lead = text.substr(0, static_cast<std::size_t>(body.data() - text.data()));
  const std::string_view tail = text.substr(lead.size() + body.size());

  // The fragment is cut off before the query is looked for, so a "?" after "#" stays part of the
  // fragment. For "/a#b?c" the fragment is "#b?c" and there is no query.
  const std::size_t hash = body.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : body.substr(hash);
  const std::string_view rest = body.substr(0, hash);
  const std::size_t question = rest.find('?');
  const std::string_view base = rest.substr(0, question);
  const bool has_query = question != std::string_view::npos;
  const std::string_view query = has_query ? rest.substr(question + 1) : std::string_view{};

  // The scheme keeps its "://" so that the parts can be joined again without separators. Without a
  // scheme the authority starts at the beginning of the body.
  const std::size_t scheme_end = base.find("://");
  const std::string_view scheme =
      scheme_end == std::string_view::npos ? std::string_view{} : base.substr(0, scheme_end + 3);
  const std::string_view after_scheme = base.substr(scheme.size());
  const std::size_t slash = after_scheme.find('/');
  const std::string_view authority = after_scheme.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : after_scheme.substr(slash);

  std::string_view host = authority;
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  const std::string lower_host = ascii_lower(host);

  // On a product link the whole query goes, not just the tracking keys, and removed stays empty.
  // An Amazon URL without a product path falls through to the key filter.
  if (host_is(lower_host, "amazon")) {
    if (auto m = AMAZON_PRODUCT_RE.captures(path)) {
      const std::string new_path = fmt::format("/dp/{}", m->text(1));
      // A link already in the short form with no query is returned as it came, so the action is
      // not offered for it.
      if (new_path == path && query.empty()) return result;
      result.text = fmt::format("{}{}{}{}{}{}", lead, scheme, authority, new_path, fragment, tail);
      result.amazon_simplified = true;
      return result;
    }
  }
  if (query.empty()) return result;

  const auto extra = extra_keys(lower_host);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // After a trailing "&" start equals query.size(), which substr accepts and turns into an empty
  // piece. The loop ends at the break once no further "&" is found.
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      // Without "=" the whole piece is the key, so a bare "fbclid" is removed too.
      const std::string_view key = piece.substr(0, piece.find('='));
      if (is_tracking_key(key, extra)) {
        result.removed.emplace_back(key);
      } else {
        kept.push_back(piece);
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Returning here leaves the input exact, including empty pieces such as "&&" that a rebuild
  // would drop.
  if (result.removed.empty()) return result;

  std::string out;
  out.reserve(text.size());
  out.append(lead).append(scheme).append(authority).append(path);
  // The "?" is written only when a piece survives: "?id=42&utm_source=n" gives "?id=42", while
  // "?utm_source=n#top" leaves only "#top".
  if (!kept.empty()) out.append(fmt::format("?{}", fmt::join(kept, "&")));
  out.append(fragment).append(tail);
  result.text = std::move(out);
  return result;
}

std::vector<ActionExample> CleanUrlAction::examples() const {
  return {ActionExample(std::string(kInfo.id), std::string(kInfo.label),
                        "https://example.com/article?id=42&utm_source=newsletter&utm_medium=email",
                        "https://example.com/article?id=42")};
}

std::vector<ProviderActionDraft> CleanUrlAction::suggest(const ActionInput& input) const {
  if (!has_format(input.formats, "url")) return {};
  const CleanUrlResult r = clean_url(input.text);
  if (r.removed.empty() && !r.amazon_simplified) return {};
  return one_draft(kInfo.id, kInfo.label, 65, false);
}

std::expected<TransformOutput, std::string> CleanUrlAction::transform(std::string_view,
                                                                      const ActionInput& input) const {
  CleanUrlResult r = clean_url(input.text);
  // Removed keys and the Amazon form exclude each other, since the Amazon branch returns before
  // the filter runs; one note therefore suffices.
  if (!r.removed.empty()) {
    const std::size_t n = r.removed.size();
    return with_note(std::move(r.text), fmt::format("Removed {} tracking {}: {}", n, plural(n, "param", "params"),
                                                    fmt::join(r.removed, ", ")));
  }
  if (r.amazon_simplified) return with_note(std::move(r.text), "Simplified Amazon URL to its canonical form");
  return TransformOutput{std::move(r.text), {}};
}

}  // namespace tervo::engine::actions::clean_url
