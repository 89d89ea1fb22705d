/*
 * Checks minisign signatures with libsodium. The two parse functions turn the key and signature
 * texts into fixed-size fields; verify() takes content in memory and verify_file() an open
 * descriptor. Both first run ready_for(), then reduce the content to the signed message, which is
 * either the bytes themselves or their hash, and hand it to check(). Parsing proves nothing by
 * itself: the trusted comment is vouched for only once one of the verify functions has succeeded.
 */
#include "core/src/services/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/src/util/base64.h"

namespace tervo::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix, so it is not part of the comment text that the global
// signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of the text without their "\r\n" or "\n" ends; a final line
// feed adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text` and are valid only as long as it is. "a\r\nb\n" gives "a" and
  // "b", while an empty line in the middle is kept and counts as a line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure, so both 0
  // and 1 mean ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional, so a bare Base64 key is accepted as well. Lines after the key
  // are ignored.
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.empty()) return std::unexpected(std::string("public key: no key line"));
  auto raw = base64::decode(lines.front());
  if (!raw) return std::unexpected("public key: " + raw.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key; the offsets 2
  // and 10 below follow from that.
  if (raw->size() != 42) return std::unexpected(std::string("public key: wrong length"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("public key: unsupported algorithm"));
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature. Further
  // lines are ignored.
  if (lines.size() < 4) return std::unexpected(std::string("signature: fewer than four lines"));
  if (!lines[0].starts_with(kUntrusted)) return std::unexpected(std::string("signature: no untrusted comment"));
  auto raw = base64::decode(lines[1]);
  if (!raw) return std::unexpected("signature: " + raw.error());
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (raw->size() != 74) return std::unexpected(std::string("signature: wrong length"));
  Signature sig;
  // "Ed" signs the content itself, "ED" its hash. The two differ only in the case of the second
  // letter, and this choice decides which message check() receives.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return std::unexpected(std::string("signature: unsupported algorithm"));
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("signature: no trusted comment"));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode(lines[3]);
  if (!global) return std::unexpected("signature: global signature: " + global.error());
  if (global->size() != 64) return std::unexpected(std::string("signature: global signature: wrong length"));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

namespace {

std::expected<void, std::string> ready_for(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  // The id is only a label that allows a clearer error; whether the key fits is decided by the
  // signature check.
  if (key.key_id != signature.key_id) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  return {};
}

// The signature over `message` (the file, or its hash), then the trusted
// comment's.
std::expected<void, std::string> check(const PublicKey& key, const Signature& signature,
                                       std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // 20-byte comment makes a message of 84 bytes. This ties the comment to this signature: one
  // taken from another signature fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (auto ready = ready_for(key, signature); !ready) return ready;
  if (!signature.prehashed) return check(key, signature, data);
  // An unkeyed BLAKE2b hash at its full 64 bytes. verify_file() must use the same length and no
  // key, or the two would disagree about the same content.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return check(key, signature, hash);
}

// Leaves the descriptor open and its read position unchanged, since it reads by mapping or at
// explicit offsets.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  if (auto ready = ready_for(key, signature); !ready) return ready;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string("the file cannot be read: ") + std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Without a hash the check needs the whole content as one block, so the file is mapped rather
  // than copied into memory.
  if (!signature.prehashed) {
    // mmap refuses a length of 0, so an empty file is checked as an empty message.
    if (size == 0) return check(key, signature, {});
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(std::string("the file cannot be read: ") + std::strerror(errno));
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    // The check reads through the mapping, so it has to finish before the mapping is removed.
    auto outcome = check(key, signature, {static_cast<const std::uint8_t*>(mapped), size});
    ::munmap(mapped, size);
    return outcome;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Hashing in 1 MiB pieces keeps memory use the same however large the file is.
  std::vector<std::uint8_t> piece(1u << 20);
  std::uint64_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("the file cannot be read: ") + std::strerror(errno));
    // The end is where pread returns 0, not the size from fstat. A file of 1.5 MiB typically takes
    // a read of 1 MiB, one of 0.5 MiB and one of 0; shorter reads just advance the offset by less.
    if (n == 0) break;
    crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check(key, signature, hash);
}

}  // namespace tervo::minisign
