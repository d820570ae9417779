// The one clock, injected everywhere so tests control time instead of
// sleeping. It has two readings, each in milliseconds:
// - the wall clock, clock(): UTC epoch milliseconds, for instants that are
//   stored or shown. It jumps when the system time is set.
// - the monotonic reading, clock.monotonic(): from a fixed but arbitrary
//   point, never going back and unmoved by setting the system time, for
//   windows and waits kept in memory. The system's counts the time the
//   machine spends suspended (CLOCK_BOOTTIME). Its values mean nothing across
//   a restart, so they are never stored.
// A Clock is a value; copies share the readings. Safe on any thread as long
// as its readings are (the system's are).
#pragma once

#include <cstdint>
#include <functional>

namespace tidecaster {

class Clock {
 public:
  using Reading = std::function<std::int64_t()>;

  Clock(Reading wall, Reading monotonic) : wall_(std::move(wall)), monotonic_(std::move(monotonic)) {}

  // The wall clock.
  std::int64_t operator()() const { return wall_(); }
  std::int64_t monotonic() const { return monotonic_(); }

 private:
  Reading wall_;
  Reading monotonic_;
};

// The system's wall clock and its monotonic clock, suspend included.
Clock systemClock();
std::int64_t systemMillis();
// The system's monotonic reading, in milliseconds and in nanoseconds (for
// deadlines, waits and durations within the process; never an instant to
// store or show). It counts the time the machine spends suspended.
std::int64_t monotonicMillis();
std::int64_t steadyNanos();

}  // namespace tidecaster
