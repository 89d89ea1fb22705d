// Standard Base64 (RFC 4648 alphabet, padded).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Refuses anything but padded standard Base64 with an error text.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace tervo::base64
