// How a fuzz target fails a check of its own: the check's description goes to
// standard error as "check failed: <what>", where scripts/fuzz.sh finds it
// for its summary, and abort() then stops the run, libFuzzer keeping the
// input. Any thread; a check may fail on a server's thread as well.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tidecaster::fuzzing {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

}  // namespace tidecaster::fuzzing
