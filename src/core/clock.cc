#include "core/clock.h"

#include <chrono>

namespace tidecaster {

std::int64_t systemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t monotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Clock systemClock() { return Clock(systemMillis, monotonicMillis); }

}  // namespace tidecaster
