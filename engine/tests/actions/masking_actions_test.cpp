#include <gtest/gtest.h>

#include "engine/src/actions/anonymize_paths.h"
#include "engine/src/actions/anonymize_pii.h"
#include "engine/src/actions/mask_card.h"
#include "engine/src/actions/mask_ips.h"
#include "engine/src/actions/redact_secrets.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::detection_of;
using action_testing::entity;
using action_testing::suggest;
using action_testing::transform;

const actions::redact_secrets::SecretWarningAction kRedact;
const actions::anonymize_pii::AnonymizePiiAction kPii;
const actions::mask_ips::MaskIpsAction kIps;
const actions::mask_card::MaskCardAction kCard;
const actions::anonymize_paths::AnonymizePathsAction kPaths;

struct MaskCase {
  const char* name;
  const ActionProvider* provider;
  std::string text;
  std::vector<Entity> entities;
  std::string expected;
  std::string note;
};

std::vector<MaskCase> mask_cases() {
  const std::string aws = "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE";
  const std::string two_secrets = "token=abc123 key=AKIAIOSFODNN7EXAMPLE";
  const std::string pii = "Contact jane@example.com or +1 415 555 0132";
  const std::string pii_ip = "Mail a@b.io from 10.0.0.1, then b@c.io";
  const std::string ips = "Server 203.0.113.42 refused 198.51.100.7";
  const std::string one_ip = "ping 203.0.113.42";
  const std::string v6 = "from 2001:db8:85a3:0:0:8a2e:370:7334 and fe80::1 and ::1";
  const std::string card = "Card: 4111 1111 1111 1111";
  const std::string cards = "4111-1111-1111-1111 or 5500 0000 0000 0004";
  const std::string mac = "/Users/jane/Projects/app/src/main.rs";
  const std::string win = "C:\\Users\\jane\\Documents\\report.docx";
  const std::string homes = "/Users/jane/a and /home/bob/b";
  return {
      {"redact-secrets subtype",
       &kRedact,
       aws,
       {entity(EntityType::Secret, aws, "AKIAIOSFODNN7EXAMPLE", 0, "aws-key")},
       "AWS_ACCESS_KEY_ID=[aws-key]",
       "Redacted 1 secret(s): aws-key"},
      {"redact-secrets without subtype, names left to right",
       &kRedact,
       two_secrets,
       {entity(EntityType::Secret, two_secrets, "AKIAIOSFODNN7EXAMPLE", 0, "aws-key"),
        entity(EntityType::Secret, two_secrets, "abc123")},
       "token=[SECRET] key=[aws-key]",
       "Redacted 2 secret(s): SECRET, aws-key"},
      {"anonymize-pii email and phone",
       &kPii,
       pii,
       {entity(EntityType::Email, pii, "jane@example.com"), entity(EntityType::Phone, pii, "+1 415 555 0132")},
       "Contact [EMAIL] or [PHONE]",
       "Anonymized 2 PII entity/entities: EMAIL, PHONE"},
      {"anonymize-pii names in start order",
       &kPii,
       pii_ip,
       {entity(EntityType::Email, pii_ip, "a@b.io"), entity(EntityType::Email, pii_ip, "b@c.io"),
        entity(EntityType::Ip, pii_ip, "10.0.0.1")},
       "Mail [EMAIL] from [IP_ADDRESS], then [EMAIL]",
       "Anonymized 3 PII entity/entities: EMAIL, IP_ADDRESS, EMAIL"},
      {"mask-ips two",
       &kIps,
       ips,
       {entity(EntityType::Ip, ips, "203.0.113.42"), entity(EntityType::Ip, ips, "198.51.100.7")},
       "Server 203.0.x.x refused 198.51.x.x",
       "Masked 2 IP addresses"},
      {"mask-ips one",
       &kIps,
       one_ip,
       {entity(EntityType::Ip, one_ip, "203.0.113.42")},
       "ping 203.0.x.x",
       "Masked 1 IP address"},
      {"mask-ips IPv6",
       &kIps,
       v6,
       {entity(EntityType::Ip, v6, "2001:db8:85a3:0:0:8a2e:370:7334"), entity(EntityType::Ip, v6, "fe80::1"),
        entity(EntityType::Ip, v6, "::1", 1)},
       "from 2001:db8:: and fe80:: and ::",
       "Masked 3 IP addresses"},
      {"mask-card spaced",
       &kCard,
       card,
       {entity(EntityType::CreditCard, card, "4111 1111 1111 1111")},
       "Card: **** **** **** 1111",
       "Masked 1 card number"},
      {"mask-card two",
       &kCard,
       cards,
       {entity(EntityType::CreditCard, cards, "4111-1111-1111-1111"),
        entity(EntityType::CreditCard, cards, "5500 0000 0000 0004")},
       "****-****-****-1111 or **** **** **** 0004",
       "Masked 2 card numbers"},
      {"anonymize-paths macOS",
       &kPaths,
       mac,
       {entity(EntityType::Username, mac, "jane")},
       "/Users/[USER]/Projects/app/src/main.rs",
       "Masked 1 username"},
      {"anonymize-paths Windows",
       &kPaths,
       win,
       {entity(EntityType::Username, win, "jane")},
       "C:\\Users\\[USER]\\Documents\\report.docx",
       "Masked 1 username"},
      {"anonymize-paths two",
       &kPaths,
       homes,
       {entity(EntityType::Username, homes, "jane"), entity(EntityType::Username, homes, "bob")},
       "/Users/[USER]/a and /home/[USER]/b",
       "Masked 2 usernames"},
  };
}

TEST(MaskingActions, RewriteEverySelectedSpanWithOneNote) {
  for (const MaskCase& c : mask_cases()) {
    SCOPED_TRACE(c.name);
    const Detection d = detection_of(c.text, {}, c.entities);
    const auto drafts = suggest(*c.provider, c.text, d);
    ASSERT_EQ(drafts.size(), 1u);
    const auto out = transform(*c.provider, c.text, d);
    EXPECT_EQ(out.text, c.expected);
    EXPECT_EQ(out.messages, std::vector<std::string>{c.note});
  }
}

TEST(MaskingActions, DraftsCarryTheirPriorityAndModify) {
  const std::string text = "x 10.0.0.1 4111111111111111 jane a@b.io key";
  const Detection d =
      detection_of(text, {},
                   {entity(EntityType::Ip, text, "10.0.0.1"), entity(EntityType::CreditCard, text, "4111111111111111"),
                    entity(EntityType::Username, text, "jane"), entity(EntityType::Email, text, "a@b.io"),
                    entity(EntityType::Secret, text, "key")});
  const std::vector<std::pair<const ActionProvider*, ProviderActionDraft>> expected = {
      {&kRedact, {"redact-secrets", "Redact secrets", 200, true}},
      {&kPii, {"anonymize-pii", "Anonymize PII", 100, true}},
      {&kCard, {"mask-card", "Mask card number", 95, true}},
      {&kIps, {"mask-ips", "Mask IP addresses", 90, true}},
      {&kPaths, {"anonymize-paths", "Mask username in paths", 85, true}},
  };
  for (const auto& [provider, draft] : expected) {
    EXPECT_EQ(suggest(*provider, text, d), std::vector<ProviderActionDraft>{draft}) << draft.action_id;
  }
}

TEST(MaskingActions, WithoutTheirEntitiesNothingIsOfferedOrChanged) {
  const std::string text = "Meet at jane@example.com";
  const Detection d = detection_of(text, {}, {entity(EntityType::Email, text, "jane@example.com")});
  for (const ActionProvider* p :
       {static_cast<const ActionProvider*>(&kRedact), static_cast<const ActionProvider*>(&kIps),
        static_cast<const ActionProvider*>(&kCard), static_cast<const ActionProvider*>(&kPaths)}) {
    EXPECT_TRUE(suggest(*p, text, d).empty()) << p->id();
    const auto out = transform(*p, text, d);
    EXPECT_EQ(out.text, text) << p->id();
    EXPECT_TRUE(out.messages.empty()) << p->id();
  }
}

TEST(MaskingActions, SpanOffTheCharacterGridIsSkippedButCounted) {
  const std::string text = "é 10.0.0.1 and 10.0.0.2";
  Entity broken = entity(EntityType::Ip, text, "10.0.0.1");
  broken.position = Position{1, 5};  // starts inside "é"
  Entity past_end = entity(EntityType::Ip, text, "10.0.0.2");
  past_end.position.end = text.size() + 3;
  const Detection d = detection_of(text, {}, {broken, past_end, entity(EntityType::Ip, text, "10.0.0.2")});
  const auto out = transform(kIps, text, d);
  EXPECT_EQ(out.text, "é 10.0.0.1 and 10.0.x.x");
  EXPECT_EQ(out.messages, std::vector<std::string>{"Masked 3 IP addresses"});
}

TEST(MaskingActions, OverlappingSpansAreRewrittenRightToLeft) {
  // The e-mail and the IP overlap; the later start is replaced first and the
  // earlier span is then cut against the rewritten text.
  const std::string text = "x user@10.0.0.1 y";
  Entity email = entity(EntityType::Email, text, "user@10.0.0.1");
  Entity ip = entity(EntityType::Ip, text, "10.0.0.1");
  const auto out = transform(kPii, text, detection_of(text, {}, {email, ip}));
  // "[IP_ADDRESS]" replaces 7..15; then 2..15 of "x user@[IP_ADDRESS] y" becomes "[EMAIL]".
  EXPECT_EQ(out.text, "x [EMAIL]ESS] y");
  EXPECT_EQ(out.messages, std::vector<std::string>{"Anonymized 2 PII entity/entities: EMAIL, IP_ADDRESS"});
}

TEST(MaskIp, Shapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"203.0.113.42", "203.0.x.x"},
      {"2001:db8:85a3:0:0:8a2e:370:7334", "2001:db8::"},
      {"fe80::1", "fe80::"},
      {"::1", "::"},
      {"::ffff:1.2.3.4", "::"},
      {"2001:db8::1", "2001:db8::"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(actions::mask_ips::mask_ip(in), out) << in;
}

TEST(MaskCardNumber, KeepsTheLastFourDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"4111 1111 1111 1111", "**** **** **** 1111"},
      {"4111-1111-1111-1111", "****-****-****-1111"},
      {"378282246310005", "***********0005"},
      {"1234", "1234"},
      {"12", "12"},
      {"", ""},
      {"4111\u00a01111\u00a01111\u00a01111", "****\u00a0****\u00a0****\u00a01111"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(actions::mask_card::mask_card_number(in), out) << in;
}

}  // namespace
}  // namespace tervo::engine
