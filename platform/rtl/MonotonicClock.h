// The clock for time-outs and deadlines: monotonic, unaffected by changes of the wall clock. The
// standard library's steady clock is that on both systems (clock_gettime(CLOCK_MONOTONIC) on Linux,
// QueryPerformanceCounter under mingw-w64), so this unit has no halves.
#pragma once

#include <chrono>
#include <cstdint>

using TMonotonicClock = std::chrono::steady_clock;

// Milliseconds from now until Deadline, at least 0 and at most Cap.
inline int64_t MillisecondsUntil(TMonotonicClock::time_point Deadline, int64_t Cap) {
  const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TMonotonicClock::now()).count();
  return left <= 0 ? 0 : left > Cap ? Cap : left;
}
