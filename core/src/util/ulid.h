// ULIDs: 128-bit identifiers made of the time in milliseconds since the Unix
// epoch (48 bits) followed by 80 random bits, written as 26 characters of
// Crockford's base-32 alphabet in upper case. Ids made in different
// milliseconds sort by time as text; within one millisecond their order is
// random.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/src/util/clock.h"

namespace tervo {

// Fills the buffer with random bytes; must be safe to call from any thread.
using RandomSource = std::function<void(std::span<std::uint8_t> out)>;
// The operating system's random source.
RandomSource system_random();

// The text form of the ULID with this time (held to 0 .. 2^48 - 1) and these
// 80 random bits.
std::string ulid_text(std::int64_t time_ms, std::span<const std::uint8_t, 10> randomness);

// A new ULID from the clock and the random source.
std::string new_ulid(const Clock& clock, const RandomSource& random);

// An id generator: each call returns a new ULID text. It may be called from
// any thread.
using IdGenerator = std::function<std::string()>;
IdGenerator ulid_generator(Clock clock = system_clock(), RandomSource random = system_random());

}  // namespace tervo
