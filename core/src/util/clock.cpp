/*
 * Reads the wall clock in whole milliseconds, anew on each call of the wrapped Clock.
 */
#include "core/src/util/clock.h"

#include <chrono>

namespace tervo {

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock system_clock() {
  return [] { return system_now_ms(); };
}

}  // namespace tervo
