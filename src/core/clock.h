// The one clock: the current instant as UTC epoch milliseconds. Injected
// everywhere so tests control time instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace tidecaster {

using Clock = std::function<std::int64_t()>;

// The system's wall clock.
Clock systemClock();
std::int64_t systemMillis();

}  // namespace tidecaster
