/*
 * Totals points against a limit; a batch that throws stays counted.
 */
#include "svg/point_budget.h"

#include "core/error.h"

namespace tidecaster::svg {

void PointBudget::add(int64_t points) {
  count_ += points;
  if (count_ > kLimit) throw IoError("SVG is too complex");
}

}  // namespace tidecaster::svg
