// minisign signatures: the public key, the signature file, and verification
// of a whole file against both (Ed25519, over the file itself or over its
// BLAKE2b-512 hash, and the trusted comment's global signature).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tervo::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the file's BLAKE2b-512 hash; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key from the text of a public key file (an "untrusted comment:" line,
// then the Base64 key line) or from the Base64 key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The four lines of a signature file: the untrusted comment, the Base64
// signature, "trusted comment: <text>" and the Base64 global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Whether `data` carries `signature` by `key`, the trusted comment included.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);
// The same for the whole file behind `fd`, read from its start in pieces:
// a prehashed signature needs no more memory than one piece; a signature
// over the file itself maps the file.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace tervo::minisign
