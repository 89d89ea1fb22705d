// Injectable clocks: every service that needs the time takes one of these, so
// tests can drive time by hand.
#pragma once

#include <cstdint>
#include <functional>

namespace tervo {

// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;

// The real wall clock.
std::int64_t system_now_ms();
Clock system_clock();

}  // namespace tervo
