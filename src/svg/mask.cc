/*
 * Copies the values a view shows into shared storage of their own, packed to the box width
 * whatever the view's stride.
 */
#include "svg/mask.h"

namespace tidecaster::svg {

Mask copyMask(const MaskView& view) {
  auto mask = std::make_shared<MaskRegion>();
  // An empty box may still span rows, so it is replaced by the zero box and the loop reads
  // nothing.
  mask->box = view.box.empty() ? PixelBox{} : view.box;
  mask->values.reserve(static_cast<size_t>(mask->box.width()) * static_cast<size_t>(mask->box.height()));
  for (int y = mask->box.top; y < mask->box.bottom; ++y) {
    const float* row = view.row(y);
    mask->values.insert(mask->values.end(), row, row + mask->box.width());
  }
  return mask;
}

}  // namespace tidecaster::svg
