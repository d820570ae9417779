// Path data through the tokenizer, the flattener and the scan converter, whose
// coverage must equal the step-by-step reference of the coverage rules. The
// first byte picks a transform and the fill rule; the rest is path data.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "svg/path_builder.h"
#include "svg/path_data.h"
#include "svg/point_budget.h"
#include "svg/rasterizer.h"
#include "svg/reference_raster.h"

namespace {

using tidecaster::svg::Matrix;

const Matrix kMatrices[] = {
    Matrix(),
    Matrix(0.25, 0, 0, 0.25, 0, 0),
    Matrix(0.6, 0.8, -0.8, 0.6, 16, -4),
    Matrix(1000, 0, 0, 1000, -5000, -5000),
    Matrix(1, 0, 5, 1, 0, 0),
    Matrix(1e-5, 0, 0, 1e-5, 0, 0),
    Matrix(1e150, 0, 0, 1e150, 0, 0),
    Matrix(0, 1, 1, 0, 0, 0),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Matrix& matrix = kMatrices[data[0] % std::size(kMatrices)];
  bool evenOdd = (data[0] & 0x80) != 0;
  std::string_view d(reinterpret_cast<const char*>(data + 1), size - 1);
  tidecaster::svg::PointBudget budget;
  try {
    tidecaster::svg::PathBuilder builder(budget, matrix);
    tidecaster::svg::path(d, builder);
    std::optional<tidecaster::svg::Shape> shape = builder.finish();
    if (!shape) return 0;
    if (shape->paths.size() != shape->closed.size()) __builtin_trap();
    constexpr int kWidth = 48, kHeight = 40;
    tidecaster::svg::Mask mask = tidecaster::svg::rasterize(shape->paths, evenOdd, kWidth, kHeight);
    std::vector<float> expected = tidecaster::svg::referenceCoverage(shape->paths, evenOdd, kWidth, kHeight);
    if (!mask != expected.empty()) __builtin_trap();
    for (int y = 0; mask && y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (mask->view().at(x, y) != expected[static_cast<size_t>(y * kWidth + x)]) __builtin_trap();
      }
    }
  } catch (const tidecaster::IoError&) {
    if (budget.count() <= tidecaster::svg::PointBudget::kLimit) __builtin_trap();
  }
  return 0;
}
