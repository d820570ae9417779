/*
 * Thins out repeated error lines by keeping one entry per failing key, set on failure and erased
 * on success, under one mutex.
 */
#include "core/lasting_failures.h"

#include "core/console.h"

namespace tidecaster {

LastingFailures::LastingFailures(Clock clock) : clock_(std::move(clock)) {}

void LastingFailures::failed(const std::string& key, const std::string& line) {
  const std::int64_t now = clock_.monotonic();
  {
    std::lock_guard lock(mutex_);
    auto [it, first] = failing_.try_emplace(key, Printed{line, now});
    if (!first) {
      Printed& last = it->second;
      // A repeat inside the pace leaves the stored time alone, so the hour counts from the last
      // print, not the last failure.
      if (last.line == line && now - last.at < kLastingFailureRepeat.count()) return;
      last = Printed{line, now};
    }
  }
  // Printed outside the lock: the console has its own.
  console::err(line);
}

void LastingFailures::succeeded(const std::string& key, const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    if (failing_.erase(key) == 0) return;
  }
  console::err(line);
}

}  // namespace tidecaster
