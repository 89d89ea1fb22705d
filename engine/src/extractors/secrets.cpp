// Credentials: vendor access keys and tokens, JSON Web Tokens, private-key
// blocks (complete or cut off) and the credential of an Authorization header.
//
// Vendor prefixes follow each vendor's published token format.
#include <algorithm>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace ts = text_scan;

namespace {

// AWS access key ids: long-term, temporary, bearer and context-specific.
const LazyRegex AWS_KEY_RE{R"((?-u:\b)(?<prefix>AKIA|ASIA|ABIA|ACCA)[0-9A-Z]{16}(?-u:\b))"};
// GitHub: personal, OAuth, user-to-server, server-to-server and refresh tokens.
const LazyRegex GITHUB_SHORT_TOKEN_RE{
    R"((?-u:\b)(?<prefix>gh[pousr]_)(?:[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+|[A-Za-z0-9_]{36}(?-u:\b)))"};
const LazyRegex GITHUB_FINE_TOKEN_RE{R"((?-u:\b)(?<prefix>github_pat_)[A-Za-z0-9_]{82}(?-u:\b))"};
const LazyRegex OPENAI_SCOPED_KEY_RE{R"((?-u:\b)(?<prefix>sk-(?:proj|svcacct|admin)-)[A-Za-z0-9_\-]{20,})"};
const LazyRegex OPENAI_LEGACY_KEY_RE{R"((?-u:\b)(?<prefix>sk-)[A-Za-z0-9_\-]{20,})"};
const LazyRegex ANTHROPIC_KEY_RE{R"((?-u:\b)(?<prefix>sk-ant-)[A-Za-z0-9_\-]{20,})"};
const LazyRegex GOOGLE_API_KEY_RE{R"((?-u:\b)(?<prefix>AIza)[0-9A-Za-z_\-]{35})"};
const LazyRegex GITLAB_TOKEN_RE{
    R"((?-u:\b)(?<prefix>glpat-)(?:[0-9A-Za-z_\-]{27,300}(?:\.[a-z0-9]{2})?\.[a-z0-9]{9,}|[0-9A-Za-z_\-]{20}))"};
const LazyRegex NPM_TOKEN_RE{R"((?-u:\b)(?<prefix>npm_)[A-Za-z0-9]{36}(?-u:\b))"};
// Stripe secret, publishable and restricted keys in live or test mode, and
// webhook signing secrets.
const LazyRegex STRIPE_KEY_RE{R"((?-u:\b)(?<prefix>(?:sk|pk|rk)_(?:live|test)_|whsec_)[A-Za-z0-9]{24,}(?-u:\b))"};
// Slack bot, user, workspace, refresh, configuration, client and session
// tokens, and app-level tokens.
const LazyRegex SLACK_TOKEN_RE{R"((?-u:\b)(?<prefix>(?:xox[abcdeoprs]|xapp)-)[A-Za-z0-9\-]+)"};
const LazyRegex SLACK_WEBHOOK_RE{R"(https://hooks\.slack\.com/services/[A-Za-z0-9_\-/]+)"};
const LazyRegex SENDGRID_KEY_RE{R"((?-u:\b)(?<prefix>SG\.)[A-Za-z0-9_\-]{22}\.[A-Za-z0-9_\-]{43})"};
const LazyRegex TWILIO_KEY_RE{R"((?-u:\b)(?<prefix>SK)[0-9a-f]{32}(?-u:\b))"};
// Shopify access, custom-app, private-app and shared-secret tokens.
const LazyRegex SHOPIFY_TOKEN_RE{R"((?-u:\b)(?<prefix>shp(?:at|ca|pa|ss)_)[0-9a-f]{32}(?-u:\b))"};
const LazyRegex HF_TOKEN_RE{R"((?-u:\b)(?<prefix>hf_)[A-Za-z0-9]{34}(?-u:\b))"};
const LazyRegex PYPI_TOKEN_RE{R"((?-u:\b)(?<prefix>pypi-)[A-Za-z0-9_\-]{50,})"};
// Docker personal and organisation access tokens.
const LazyRegex DOCKER_PAT_RE{R"((?-u:\b)(?<prefix>dckr_(?:pat|oat)_)[A-Za-z0-9_\-]{20,})"};
// Header and payload both start as the base64url form of `{"`.
const LazyRegex JWT_RE{R"(eyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+)"};
const LazyRegex AUTH_HEADER_RE{
    R"((?-u:\b)(?i:Authorization)["']?[ \t]*:[ \t]*["']?(?<scheme>(?i:Bearer|Basic|Token))[ \t]+(?<cred>[A-Za-z0-9_~\-.=+/]+))"};

// Encapsulation boundaries of a private key: "RSA PRIVATE KEY", "PRIVATE KEY",
// "PGP PRIVATE KEY BLOCK" and the like.
constexpr std::string_view kOpeningMarker = "-----BEGIN (?:[A-Z]+ )?PRIVATE KEY(?: BLOCK)?-----";
constexpr std::string_view kClosingMarker = "-----END (?:[A-Z]+ )?PRIVATE KEY(?: BLOCK)?-----";

const LazyRegex PRIVATE_KEY_HEADER_RE{kOpeningMarker};
const LazyRegex PRIVATE_KEY_FOOTER_RE{kClosingMarker};
const LazyRegex PRIVATE_KEY_RE{std::function<std::string()>(
    [] { return std::string(kOpeningMarker) + "(?s:.)*?" + std::string(kClosingMarker); })};
const LazyRegex PRIVATE_KEY_CUT_RE{std::function<std::string()>([] {
  const std::string line_break = R"([ \t]*\r?\n[ \t]*(?:>[ \t]*)*)";
  const std::string line_end = R"([ \t]*(?:\.{2,}|…+)?(?:["'`][,;]?)?[ \t]*(?mR:$))";
  const std::string body = "[A-Za-z0-9+/=]+";
  const std::string long_body = "[A-Za-z0-9+/=]{40,}";
  return std::string(kOpeningMarker) +                                //
         "(?:" + line_break + "[A-Za-z][A-Za-z0-9-]*:[^\\r\\n]*)*" +  // headers
         "(?:" + line_break + ")?" +                                  // empty line
         "(?:" + line_break + body + line_end + ")*" +                // body lines
         line_break + long_body + line_end +                          // a long one
         "(?:" + line_break + body + line_end + "|" + line_break + line_break + long_body + line_end + ")*";
})};

constexpr std::string_view kScopeWords[] = {"proj-", "svcacct-", "admin-", "ant-"};

EntityAttributes subtype(std::string_view name) { return attributes(name); }

void append(std::vector<Entity>& out, std::vector<Entity> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Every match, going on at max(end, start + 1).
std::vector<Span> all_spans(const LazyRegex& re, std::string_view text) {
  std::vector<Span> out;
  scan(text, re, [&](const Captures& m) {
    out.push_back(m.whole());
    return std::max(m.whole().end, m.whole().start + 1);
  });
  return out;
}

bool is_key_body_byte(char c) { return ts::is_ascii_alnum(c) || c == '+' || c == '/' || c == '='; }

bool has_long_body_run(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = is_key_body_byte(c) ? run + 1 : 0;
    if (run >= 40) return true;
  }
  return false;
}

Entity secret(std::string_view text, std::size_t start, std::size_t end, std::string_view kind) {
  return {EntityType::Secret, std::string(text.substr(start, end - start)), {start, end}, subtype(kind)};
}

void private_keys(std::vector<Entity>& out, std::string_view text) {
  const std::vector<Span> cut = all_spans(PRIVATE_KEY_CUT_RE, text);

  // A complete block ends with a closing marker: searching no further than
  // the last one spares the lazy scan from each opening marker after it.
  const auto footers = PRIVATE_KEY_FOOTER_RE.find_all(text);
  const std::string_view blocks_text = text.substr(0, footers.empty() ? 0 : footers.back().end);
  for (const Span block : all_spans(PRIVATE_KEY_RE, blocks_text)) {
    // The opening markers inside the block.
    std::vector<std::size_t> markers;
    for (std::size_t p = block.start; p <= block.end;) {
      const auto m = PRIVATE_KEY_HEADER_RE.find(text, p);
      if (!m || m->end > block.end) break;
      markers.push_back(m->start);
      p = std::max(m->end, m->start + 1);
    }
    std::size_t start = markers.empty() ? block.start : markers.back();
    // A cut-off key pasted before this one: the key starts at the first
    // marker that does not open such a cut-off block.
    for (std::size_t k = 0; k + 1 < markers.size(); ++k) {
      const auto it = std::lower_bound(cut.begin(), cut.end(), markers[k],
                                       [](const Span& c, std::size_t at) { return c.start < at; });
      const bool cut_off_key = it != cut.end() && it->start == markers[k] && it->end <= markers[k + 1] &&
                               !has_long_body_run(text.substr(it->end, markers[k + 1] - it->end));
      if (!cut_off_key) {
        start = markers[k];
        break;
      }
    }
    out.push_back(secret(text, start, block.end, "private-key"));
  }

  for (const Span c : cut) {
    std::size_t end = c.end;
    while (end > c.start) {
      if (std::string_view(" \t\"'`,.;").find(text[end - 1]) != std::string_view::npos) {
        --end;
      } else if (end - c.start >= 3 && text.substr(end - 3, 3) == "…") {
        end -= 3;
      } else {
        break;
      }
    }
    out.push_back(secret(text, c.start, end, "private-key"));
  }
}

void authorization_headers(std::vector<Entity>& out, std::string_view text) {
  scan(text, AUTH_HEADER_RE, [&](const Captures& m) {
    const auto cred = m.named("cred");
    if (m.named("scheme") && cred) {
      std::string scheme(m.named_text("scheme"));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      out.push_back(secret(text, cred->start, cred->end, scheme == "basic" ? "basic-auth" : "bearer-token"));
    }
    return std::max(m.whole().end, m.whole().start + 1);
  });
}

}  // namespace

// OpenAI keys without a scope; scoped and Anthropic keys are left to their
// own patterns. Each "sk-" is tested cheaply first (word boundary, scope
// word, at least 20 key characters) so that the pattern runs only where it
// matches: "sk-ant-" repeated would otherwise have it read the whole rest of
// the text from every prefix.
std::vector<Entity> unscoped_openai_keys(std::string_view text) {
  std::vector<Entity> out;
  if (!OPENAI_LEGACY_KEY_RE.ok()) return out;
  const auto is_word = [](char c) { return ts::is_ascii_alnum(c) || c == '_'; };
  const auto is_body = [](char c) { return ts::is_ascii_alnum(c) || c == '_' || c == '-'; };
  std::size_t p = 0;
  while ((p = text.find("sk-", p)) != std::string_view::npos) {
    const std::size_t start = p;
    p = start + 1;
    if (start > 0 && is_word(text[start - 1])) continue;
    const std::string_view rest = text.substr(start + 3);
    const bool other_kind = std::any_of(std::begin(kScopeWords), std::end(kScopeWords),
                                        [&](std::string_view w) { return rest.starts_with(w); });
    if (other_kind) continue;
    std::size_t body = 0;
    while (body < 20 && body < rest.size() && is_body(rest[body])) ++body;
    if (body < 20) continue;
    const auto m = OPENAI_LEGACY_KEY_RE.captures(text, start);
    if (!m || m->whole().start != start) continue;
    out.push_back(entity(*m, EntityType::Secret, subtype("openai-key")));
    p = std::max(start + 1, m->whole().end);
  }
  return out;
}

std::vector<Entity> vendor_matches_fenced(std::string_view text, const LazyRegex& re, std::string_view kind) {
  std::vector<Entity> out;
  scan(text, re, [&](const Captures& m) {
    const Span s = m.whole();
    const bool runs_on = ts::byte_is(text, s.end, [](char c) { return c == '-' || c == '_' || ts::is_ascii_alnum(c); });
    if (runs_on) return s.start + 1;
    out.push_back(entity(m, EntityType::Secret, subtype(kind)));
    return std::max(s.start + 1, s.end);
  });
  return out;
}

std::vector<Entity> SecretExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  append(out, match_all(text, AWS_KEY_RE, EntityType::Secret, subtype("aws-key")));
  append(out, match_all(text, GITHUB_SHORT_TOKEN_RE, EntityType::Secret, subtype("gh-token")));
  append(out, match_all(text, GITHUB_FINE_TOKEN_RE, EntityType::Secret, subtype("gh-token")));
  append(out, match_all(text, OPENAI_SCOPED_KEY_RE, EntityType::Secret, subtype("openai-key")));

  append(out, unscoped_openai_keys(text));
  append(out, match_all(text, ANTHROPIC_KEY_RE, EntityType::Secret, subtype("anthropic-key")));
  append(out, vendor_matches_fenced(text, GOOGLE_API_KEY_RE, "google-api-key"));
  append(out, vendor_matches_fenced(text, GITLAB_TOKEN_RE, "gitlab-token"));
  append(out, match_all(text, NPM_TOKEN_RE, EntityType::Secret, subtype("npm-token")));
  append(out, match_all(text, STRIPE_KEY_RE, EntityType::Secret, subtype("stripe-key")));
  append(out, match_all(text, SLACK_TOKEN_RE, EntityType::Secret, subtype("slack-token")));
  append(out, match_all(text, SLACK_WEBHOOK_RE, EntityType::Secret, subtype("slack-webhook")));
  append(out, vendor_matches_fenced(text, SENDGRID_KEY_RE, "sendgrid-key"));
  append(out, match_all(text, TWILIO_KEY_RE, EntityType::Secret, subtype("twilio-key")));
  append(out, match_all(text, SHOPIFY_TOKEN_RE, EntityType::Secret, subtype("shopify-token")));
  append(out, match_all(text, HF_TOKEN_RE, EntityType::Secret, subtype("hf-token")));
  append(out, match_all(text, PYPI_TOKEN_RE, EntityType::Secret, subtype("pypi-token")));
  append(out, match_all(text, DOCKER_PAT_RE, EntityType::Secret, subtype("docker-pat")));
  append(out, match_all(text, JWT_RE, EntityType::Secret, subtype("jwt")));
  private_keys(out, text);
  authorization_headers(out, text);
  return sort_and_drop_overlaps(std::move(out));
}

}  // namespace tervo::engine::extractors
