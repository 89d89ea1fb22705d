/*
 * Packs a clock reading and ten random bytes into one 128-bit number and writes it out five bits
 * at a time. The generator ties a clock and a random source to that step, so both can be replaced
 * by the caller.
 */
#include "core/src/util/ulid.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

namespace tervo {

namespace {
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::int64_t kMaxTime = (std::int64_t{1} << 48) - 1;
}  // namespace

RandomSource system_random() {
  return [](std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      // The call may fill just part of the buffer or be interrupted, so the loop goes on from what
      // is done.
      const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        // No getrandom: the library's device reader instead.
        std::random_device device;
        for (; done < out.size(); ++done) out[done] = static_cast<std::uint8_t>(device());
      }
    }
  };
}

std::string ulid_text(std::int64_t time_ms, std::span<const std::uint8_t, 10> randomness) {
  // The clamp keeps the time within its 48 bits; a negative time becomes 0.
  const auto time = static_cast<unsigned __int128>(std::clamp<std::int64_t>(time_ms, 0, kMaxTime));
  unsigned __int128 value = time << 80;
  // Byte 0 lands in bits 72 to 79 and byte 9 in bits 0 to 7, so the bytes keep their order in the
  // text.
  for (std::size_t i = 0; i < randomness.size(); ++i)
    value |= static_cast<unsigned __int128>(randomness[i]) << (8 * (9 - i));
  std::string text(26, '0');
  // Filled from the end, lowest bits first. The 26 characters could hold 130 bits, so the first
  // one carries three and is at most '7'.
  for (std::size_t i = 26; i-- > 0;) {
    text[i] = kAlphabet[static_cast<unsigned>(value & 31)];
    value >>= 5;
  }
  return text;
}

std::string new_ulid(const Clock& clock, const RandomSource& random) {
  std::array<std::uint8_t, 10> bits{};
  random(bits);
  return ulid_text(clock(), bits);
}

IdGenerator ulid_generator(Clock clock, RandomSource random) {
  return [clock = std::move(clock), random = std::move(random)] { return new_ulid(clock, random); };
}

}  // namespace tervo
