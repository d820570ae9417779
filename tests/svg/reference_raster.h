// Scan conversion written step by step as the coverage rules state it, with
// nothing done for speed: every crossing sorted by its encoded position, every
// covered sub-sample counted one by one. The oracle that the rasterizer's
// tests and its fuzz target compare the real one with.
#pragma once

#include <vector>

#include "svg/shape.h"

namespace tidecaster::svg {

// width · height coverage values k / 16, row-major; empty when nothing is covered.
std::vector<float> referenceCoverage(const Polygons& polygons, bool evenOdd, int width, int height);

}  // namespace tidecaster::svg
