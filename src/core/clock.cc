#include "core/clock.h"

#include <chrono>

namespace tidecaster {

std::int64_t systemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t monotonicMillis() { return steadyNanos() / 1'000'000; }

Clock systemClock() { return Clock(systemMillis, monotonicMillis); }

std::int64_t steadyNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tidecaster
