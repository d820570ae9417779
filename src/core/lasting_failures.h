// The standard-error lines of work that repeats on its own (a file written
// every step, after every delivery, per poll or per icon): a failure that
// lasts would otherwise print the same line every time. Each kind of work has
// a key; its failure is printed when it first happens and whenever its text
// changes, the same text again only once kLastingFailureRepeat has passed
// since it was last printed, and one line is printed when the work succeeds
// again.
//
// Safe for concurrent use; the clock's monotonic reading decides the pace, so
// setting the system time neither floods nor silences the lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/clock.h"

namespace tidecaster {

class LastingFailures {
 public:
  // A failure that keeps its text is printed again after this long.
  static constexpr std::chrono::milliseconds kLastingFailureRepeat = std::chrono::hours(1);

  explicit LastingFailures(Clock clock);

  // The work of key failed: prints line on standard error unless it is the
  // line last printed for key, less than kLastingFailureRepeat ago.
  void failed(const std::string& key, const std::string& line);
  // The work of key succeeded: when it was failing, prints line on standard
  // error and forgets the failure.
  void succeeded(const std::string& key, const std::string& line);

 private:
  struct Printed {
    std::string line;
    std::int64_t at;  // the clock's monotonic reading
  };

  const Clock clock_;
  std::mutex mutex_;
  // Guarded by mutex_: the keys that are failing, with their last line.
  std::unordered_map<std::string, Printed> failing_;
};

}  // namespace tidecaster
