#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/tests/extractors/entity_helpers.h"

namespace tervo::engine::extractors {
namespace {

using test::describe;
using Lines = std::vector<std::string>;

using test::repeat;

// `token@start-end subtype=... prefixEnd=...` for a token found alone at `start`.
std::string line(const std::string& token, std::size_t start, std::string_view subtype,
                 std::optional<std::size_t> prefix_end) {
  std::string out = token + "@" + std::to_string(start) + "-" + std::to_string(start + token.size()) +
                    " subtype=" + std::string(subtype);
  if (prefix_end) out += " prefixEnd=" + std::to_string(*prefix_end);
  return out;
}

struct VendorCase {
  std::string token;
  std::string subtype;
  std::optional<std::size_t> prefix_end;
};

TEST(SecretExtractor, VendorTokensCarryTheirPrefixLength) {
  const SecretExtractor extractor;
  EXPECT_EQ(extractor.id(), "secret");
  const std::vector<VendorCase> cases = {
      {"AKIAIOSFODNN7EXAMPLE", "aws-key", 4},
      {"ASIA" + repeat("Z", 16), "aws-key", 4},
      {"ghp_" + repeat("a1B2", 9), "gh-token", 4},
      {"ghs_abc.def.ghi", "gh-token", 4},
      {"github_pat_" + repeat("x", 82), "gh-token", 11},
      {"sk-proj-" + repeat("A", 20), "openai-key", 8},
      {"sk-svcacct-" + repeat("b_", 12), "openai-key", 11},
      {"sk-admin-" + repeat("c", 30), "openai-key", 9},
      {"sk-" + repeat("T3Bl", 12), "openai-key", 3},
      {"sk-ant-api03-" + repeat("k", 40), "anthropic-key", 7},
      {"AIza" + repeat("S", 35), "google-api-key", 4},
      {"glpat-" + repeat("g", 20), "gitlab-token", 6},
      {"glpat-" + repeat("g", 27) + ".01.abcdefghi", "gitlab-token", 6},
      {"npm_" + repeat("N", 36), "npm-token", 4},
      {"sk_live_" + repeat("s", 24), "stripe-key", 8},
      {"rk_test_" + repeat("r", 30), "stripe-key", 8},
      {"whsec_" + repeat("w", 32), "stripe-key", 6},
      {"xoxb-123-456-abc", "slack-token", 5},
      {"xapp-1-A0-xyz", "slack-token", 5},
      {"https://hooks.slack.com/services/T000/B000/XXXX", "slack-webhook", std::nullopt},
      {"SG." + repeat("a", 22) + "." + repeat("b", 43), "sendgrid-key", 3},
      {"SK" + repeat("0f", 16), "twilio-key", 2},
      {"shpat_" + repeat("a1", 16), "shopify-token", 6},
      {"hf_" + repeat("H", 34), "hf-token", 3},
      {"pypi-" + repeat("p", 50), "pypi-token", 5},
      {"dckr_pat_" + repeat("d", 20), "docker-pat", 9},
      {"dckr_oat_" + repeat("o", 25), "docker-pat", 9},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "jwt", std::nullopt},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(describe(extractor.extract("key " + c.token + " end")),
              (Lines{line(c.token, 4, c.subtype, c.prefix_end)}));
  }
}

TEST(SecretExtractor, FencedTokensMustNotRunOn) {
  const SecretExtractor extractor;
  const std::vector<std::string> tokens = {
      "AIza" + repeat("S", 35),
      "glpat-" + repeat("g", 20),
      "SG." + repeat("a", 22) + "." + repeat("b", 43),
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    for (const std::string_view more : {"x", "7", "-", "_"}) {
      EXPECT_EQ(extractor.extract(token + std::string(more)).size(), 0u) << more;
    }
    EXPECT_EQ(extractor.extract("\"" + token + "\"").size(), 1u);
    EXPECT_EQ(extractor.extract(token + " ").size(), 1u);
  }
}

TEST(SecretExtractor, ScopedAndAnthropicKeysAreReportedOnce) {
  const SecretExtractor extractor;
  const std::string scoped = "sk-proj-" + repeat("A", 24);
  const std::string anthropic = "sk-ant-" + repeat("B", 24);
  EXPECT_EQ(describe(extractor.extract(scoped + " " + anthropic)),
            (Lines{line(scoped, 0, "openai-key", 8), line(anthropic, scoped.size() + 1, "anthropic-key", 7)}));
  // Too short for a key: no entity at all.
  EXPECT_TRUE(extractor.extract("sk-" + repeat("a", 19)).empty());
}

TEST(SecretExtractor, AuthorizationHeaderCredential) {
  const SecretExtractor extractor;
  EXPECT_EQ(describe(extractor.extract("Authorization: Basic dXNlcjpwYXNz")),
            (Lines{"dXNlcjpwYXNz@21-33 subtype=basic-auth"}));
  EXPECT_EQ(describe(extractor.extract("\"authorization\": \"bearer abc.def~+/=\"")),
            (Lines{"abc.def~+/=@25-36 subtype=bearer-token"}));
  EXPECT_EQ(describe(extractor.extract("AUTHORIZATION:TOKEN\txyz")), (Lines{"xyz@20-23 subtype=bearer-token"}));
  EXPECT_TRUE(extractor.extract("Authorization: Digest abc").empty());
  // The same span as a JWT: the JWT, collected first, is kept.
  const std::string jwt = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.c2ln";
  EXPECT_EQ(describe(extractor.extract("Authorization: Bearer " + jwt)), (Lines{line(jwt, 22, "jwt", std::nullopt)}));
}

const std::string kLine64 = repeat("MIIEvQIBADANBgkqhkiG", 3) + "9w0BAQEF";  // 68 characters
const std::string kBegin = "-----BEGIN PRIVATE KEY-----";
const std::string kEnd = "-----END PRIVATE KEY-----";

TEST(SecretExtractor, CompletePrivateKeyBlocks) {
  const SecretExtractor extractor;
  const std::string rsa =
      "-----BEGIN RSA PRIVATE KEY-----\n" + kLine64 + "\n" + kLine64 + "\nAB==\n-----END RSA PRIVATE KEY-----";
  EXPECT_EQ(describe(extractor.extract("key:\n" + rsa + "\n")), (Lines{line(rsa, 5, "private-key", std::nullopt)}));
  const std::string pgp =
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: 1\n\n" + kLine64 + "\n-----END PGP PRIVATE KEY BLOCK-----";
  EXPECT_EQ(describe(extractor.extract(pgp)), (Lines{line(pgp, 0, "private-key", std::nullopt)}));
}

TEST(SecretExtractor, CutOffPrivateKeys) {
  const SecretExtractor extractor;
  const std::string body = kBegin + "\n" + kLine64 + "\n" + kLine64;
  struct Case {
    std::string text;
    std::size_t start;
    std::string value;
  };
  const std::vector<Case> cases = {
      {body + "\n", 0, body},
      {"k = \"" + body + "\",\n", 5, body},
      {"`" + body + "...`;", 1, body},
      {body + "  \u2026\n", 0, body},
      {"> " + kBegin + "\n> " + kLine64 + "\n>  > " + kLine64 + " \n> \n", 2,
       kBegin + "\n> " + kLine64 + "\n>  > " + kLine64},
      {kBegin + "\r\nProc-Type: 4,ENCRYPTED\r\n\r\n" + kLine64 + "\r\nAAAA\r\n", 0,
       kBegin + "\r\nProc-Type: 4,ENCRYPTED\r\n\r\n" + kLine64 + "\r\nAAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(extractor.extract(c.text)), (Lines{line(c.value, c.start, "private-key", std::nullopt)}));
  }
  // Body lines all shorter than 40 characters and no closing marker.
  EXPECT_TRUE(extractor.extract(kBegin + "\nabc\ndef==\n").empty());
}

TEST(SecretExtractor, CutOffKeyBeforeACompleteOne) {
  const SecretExtractor extractor;
  const std::string cut = kBegin + "\n" + kLine64 + "\n" + kLine64;
  const std::string complete = kBegin + "\n" + kLine64 + "\n" + kEnd;
  const std::string text = cut + "\n\nnew key:\n" + complete;
  EXPECT_EQ(describe(extractor.extract(text)), (Lines{line(cut, 0, "private-key", std::nullopt),
                                                      line(complete, cut.size() + 11, "private-key", std::nullopt)}));
  // Two markers where the first opens no cut-off key: one block from the first.
  const std::string two = kBegin + "\nshort\n" + complete;
  EXPECT_EQ(describe(extractor.extract(two)), (Lines{line(two, 0, "private-key", std::nullopt)}));
}

TEST(SecretExtractor, ManyOpeningMarkers) {
  const SecretExtractor extractor;
  std::string openings;
  for (int i = 0; i < 200; ++i) openings += kBegin + "\nAAAA\n";
  EXPECT_TRUE(extractor.extract(openings).empty());
  const std::string complete = kBegin + "\n" + kLine64 + "\n" + kEnd;
  // All the openings run into the one closing marker: one block from the first.
  EXPECT_EQ(describe(extractor.extract(openings + complete)),
            (Lines{line(openings + complete, 0, "private-key", std::nullopt)}));
}

}  // namespace
}  // namespace tervo::engine::extractors
