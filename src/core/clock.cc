#include "core/clock.h"

#include <time.h>

#include <chrono>

namespace tidecaster {

std::int64_t systemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t monotonicMillis() { return steadyNanos() / 1'000'000; }

Clock systemClock() { return Clock(systemMillis, monotonicMillis); }

// CLOCK_BOOTTIME rather than steady_clock's CLOCK_MONOTONIC, which stops
// while the machine is suspended: a session's 12 hours of absence and a
// failure's five minutes are real time, however long the machine slept.
std::int64_t steadyNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tidecaster
