// The value readers of SVG attributes: numbers, lengths, colours, transforms.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "svg/color.h"
#include "svg/transform.h"
#include "svg/values.h"

// Hands the same bytes to each reader in turn, so text that suits one is malformed input for the
// others. Nothing is caught here, so a reader that throws ends the run just as a trap does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidecaster::svg;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!std::isfinite(number(text, 0))) __builtin_trap();
  for (double v : numbers(text)) {
    if (!std::isfinite(v)) __builtin_trap();
  }
  if (!std::isfinite(length(text, 100, 0))) __builtin_trap();
  std::optional<double> absolute = absoluteLength(text);
  if (absolute && !std::isfinite(*absolute)) __builtin_trap();
  double f = fraction(text, 0.5);
  // Written as a negated range so that NaN, which fails both comparisons, traps too.
  if (!(f >= 0 && f <= 1)) __builtin_trap();
  (void)color(text);
  Matrix m = transform(text);
  (void)m.inverse();
  (void)viewBoxTransform(ViewBox{0, 0, 10, 20}, text, 128, 128);
  return 0;
}
