/*
 * Converts between bytes and padded Base64 through libsodium, into buffers sized beforehand.
 */
#include "core/src/util/base64.h"

#include <sodium.h>

namespace tervo::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length includes a terminating NUL: 3 bytes need 4 characters, so 5 here and 4 after the
  // resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Success alone may leave trailing characters unread, so `end` must also reach the end of the
  // text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64 input");
  out.resize(length);
  return out;
}

}  // namespace tervo::base64
