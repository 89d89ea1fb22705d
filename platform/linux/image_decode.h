// Copied images decoded by the child program tervo-image-decode (argv only,
// no shell) under memory, CPU and time limits: a bomb or a broken file costs
// at most a warning and an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "platform/include/image_decoder.h"

namespace tervo::platform::image_decode {

struct DecodeOptions {
  std::filesystem::path helper;                         // the tervo-image-decode program
  std::chrono::milliseconds timeout{10000};             // wall clock; the child is killed after it
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;  // address-space limit of the child
  unsigned cpu_seconds = 10;
};

// The helper beside the running program, else the one of the build tree.
std::filesystem::path default_helper();

class HelperImageDecoder final : public ImageDecoder {
 public:
  explicit HelperImageDecoder(DecodeOptions options) : options_(std::move(options)) {}
  std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes) override;

 private:
  const DecodeOptions options_;
};

}  // namespace tervo::platform::image_decode
