// The per-document budget of path and stroke points: the
// limits::kMaxSvgPoints-th point of one rendering is accepted, the next one
// fails it.
#pragma once

#include <cstdint>

#include "svg/limits.h"

namespace tidecaster::svg {

class PointBudget {
 public:
  static constexpr int64_t kLimit = limits::kMaxSvgPoints;

  // Counts points; throws IoError "SVG is too complex" once the total exceeds the limit.
  void add(int64_t points);
  int64_t count() const { return count_; }

 private:
  int64_t count_ = 0;
};

}  // namespace tidecaster::svg
