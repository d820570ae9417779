// The one clock: the current instant as UTC epoch milliseconds. Injected
// everywhere so tests control time instead of sleeping. Beside it, the
// monotonic time that deadlines inside the process are measured in.
#pragma once

#include <cstdint>
#include <functional>

namespace tidecaster {

using Clock = std::function<std::int64_t()>;

// The system's wall clock.
Clock systemClock();
std::int64_t systemMillis();

// Monotonic nanoseconds, for deadlines and waits within the process (never
// an instant to store or show).
std::int64_t steadyNanos();

}  // namespace tidecaster
