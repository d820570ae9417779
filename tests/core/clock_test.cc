// The system clock's readings.
#include "core/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace tidecaster {
namespace {

// The boot clock's lead over the monotonic one in the suite's time namespace
// (tests/core/CMakeLists.txt), as after ten days suspended.
constexpr std::int64_t kSuspendedMillis = 10LL * 24 * 60 * 60 * 1000;

std::int64_t millisOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The monotonic reading counts the time the machine spends suspended, so that
// sessions and sign-in windows run on real elapsed time: it follows the boot
// clock, not CLOCK_MONOTONIC, which stops while the machine sleeps. Outside
// the suite's time namespace the two may agree.
TEST(SystemClock, TheMonotonicReadingCountsTimeSuspended) {
  if (std::getenv("TIDECASTER_TIMENS") != nullptr) {
    ASSERT_GE(millisOf(CLOCK_BOOTTIME) - millisOf(CLOCK_MONOTONIC), kSuspendedMillis);
  }
  const Clock clock = systemClock();
  const std::int64_t before = millisOf(CLOCK_BOOTTIME);
  const std::int64_t reading = clock.monotonic();
  const std::int64_t after = millisOf(CLOCK_BOOTTIME);
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

}  // namespace
}  // namespace tidecaster
