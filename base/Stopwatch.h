#pragma once
// How long a step took, on the monotonic clock: the one clock the capture's
// stage times, its limits and the tests' deadlines are measured on.

#include <chrono>

namespace tolvane {

using Clock = std::chrono::steady_clock;

// The time since `start`, in microseconds (the unit stage times are kept in).
inline std::chrono::microseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// The time left until `deadline`, in whole milliseconds (the unit waits take);
// zero once it has passed.
inline std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace tolvane
