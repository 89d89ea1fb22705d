/*
 * Checks signature parsing and verification against keys and signatures made by test::SigningKey.
 * A key and a signature are each decoded from base64 and parsed, then verify() takes both with the
 * file's bytes. Its three refusals, for the key id, the file's signature and the trusted comment's
 * signature, are provoked one at a time.
 */
#include "core/src/services/minisign.h"

#include <gtest/gtest.h>

#include "core/src/util/base64.h"
#include "core/tests/support/release_server.h"

namespace tervo::minisign {
namespace {

std::string unb64(const std::string& text) {
  auto raw = base64::decode(text);
  EXPECT_TRUE(raw.has_value());
  return std::string(raw->begin(), raw->end());
}

// The span borrows the string's memory, so the string must outlive it; a temporary lasts just to
// the end of the full expression it is made in.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  const test::SigningKey signer;
  const auto key = parse_public_key(unb64(signer.pubkey_base64()));
  ASSERT_TRUE(key) << key.error();
  const std::string data = "release archive bytes\n";
  for (bool legacy : {false, true}) {
    const auto sig = parse_signature(unb64(signer.sign(data, legacy, "timestamp:1 file:tervo.tar.gz")));
    ASSERT_TRUE(sig) << sig.error();
    // The legacy form signs the data itself and the other form a hash of it, so the parser must
    // tell verify() which one it read.
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:tervo.tar.gz");
    EXPECT_TRUE(verify(*key, *sig, bytes_of(data))) << legacy;
    EXPECT_FALSE(verify(*key, *sig, bytes_of(data + "x"))) << legacy;
  }
}

TEST(Minisign, RefusesAnotherKeyATamperedCommentAndBrokenFiles) {
  const test::SigningKey signer;
  const test::SigningKey other;
  const std::string data = "abc";
  const auto key = *parse_public_key(unb64(signer.pubkey_base64()));
  const auto other_key = *parse_public_key(unb64(other.pubkey_base64()));
  const std::string sig_text = unb64(signer.sign(data));
  auto sig = *parse_signature(sig_text);
  // Differing key ids are noticed first and get their own message, before the signature is judged.
  EXPECT_EQ(verify(other_key, sig, bytes_of(data)).error(), "the signature was made with another key");
  // The other key under this key's id: the signature itself fails.
  auto forged_key = other_key;
  forged_key.key_id = key.key_id;
  EXPECT_EQ(verify(forged_key, sig, bytes_of(data)).error(), "the signature does not match the file");
  // The key and data are right again, so only the second signature, the one that covers the
  // comment, can fail.
  sig.trusted_comment += " (edited)";
  EXPECT_EQ(verify(key, sig, bytes_of(data)).error(), "the trusted comment's signature does not match");

  // Refused in turn: a file cut off after its first line, one whose first line is no untrusted
  // comment, and one whose signature line isn't base64.
  EXPECT_FALSE(parse_signature("untrusted comment: x\n"));
  EXPECT_FALSE(parse_signature("hello\nRWQ=\ntrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(parse_signature("untrusted comment: x\n!!!\ntrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(parse_public_key(""));
  // The key line is valid base64 but holds just two bytes, far too few for a key.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQ=\n"));
  // The bare key line is accepted too; CRLF line ends are.
  const std::string pub = unb64(signer.pubkey_base64());
  // Cuts the comment line off and leaves the key line alone.
  EXPECT_TRUE(parse_public_key(pub.substr(pub.find('\n') + 1)));
  std::string crlf;
  for (char c : sig_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(key, *parse_signature(crlf), bytes_of(data)));
}

}  // namespace
}  // namespace tervo::minisign
