// How long a test waits for something that is bound to happen: an answer, an
// event, a condition it polls. The limit only ends a test that would
// otherwise hang, so it is generous enough for a machine busy with other work
// (two cores, each shared with busy loops, under the sanitizers).
#pragma once

#include <chrono>

namespace tervo::test {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

}  // namespace tervo::test
