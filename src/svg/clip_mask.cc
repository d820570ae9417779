/*
 * Works out the matrix for a clipPath's children and merges their coverage into one raster-sized
 * buffer, from which a compact mask is copied. Any number of add() calls are followed by one
 * finish(), which also readies the buffer for the next mask. Both rely on box_: everything outside
 * it is zero, so only that box is copied and cleared.
 */
#include "svg/clip_mask.h"

#include <algorithm>

#include "core/error.h"
#include "svg/transform.h"

namespace tidecaster::svg {

ClipPlacement clipPlacement(const Matrix& elementMatrix, std::optional<std::string_view> transformText,
                            std::optional<std::string_view> clipPathUnits,
                            const std::optional<Bounds>& bounds) {
  Matrix m = elementMatrix.times(transform(transformText));
  // An absent attribute compares unequal too, so it takes this return and keeps the element's own
  // coordinates.
  if (clipPathUnits != "objectBoundingBox") return {ClipPlacement::Kind::kDraw, m};
  if (!bounds) return {ClipPlacement::Kind::kNoEffect, m};
  double width = bounds->maxX - bounds->minX;
  double height = bounds->maxY - bounds->minY;
  // The negated tests also catch NaN. A horizontal line has bounds of height 0 and is therefore
  // hidden entirely.
  if (!(width > 0) || !(height > 0)) return {ClipPlacement::Kind::kHidesAll, m};
  // With minX 10 and maxX 30, a child's x of 0.5 becomes 0.5 · 20 + 10 = 20 before m applies.
  return {ClipPlacement::Kind::kDraw,
          m.times(Matrix(width, 0, 0, height, bounds->minX, bounds->minY))};
}

ClipMaskBuilder::ClipMaskBuilder(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw ArgumentError("Raster size must be positive");
}

void ClipMaskBuilder::add(const MaskView& coverage) {
  if (!PixelBox{0, 0, width_, height_}.holds(coverage.box)) {
    throw ArgumentError("Mask does not fit the raster");
  }
  if (coverage.box.empty()) return;
  // Most documents clip nothing: the buffer is made on first use.
  if (values_.empty()) values_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0.0f);
  box_ = box_.unite(coverage.box);
  for (int y = coverage.box.top; y < coverage.box.bottom; ++y) {
    const float* from = coverage.row(y);
    float* to = values_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    for (int x = coverage.box.left; x < coverage.box.right; ++x) {
      // Overlapping coverages of 0.6 and 0.7 give 0.7, where a sum would pass 1.
      to[x] = std::max(to[x], from[x - coverage.box.left]);
    }
  }
}

Mask ClipMaskBuilder::finish(const Mask& parent) {
  if (parent && !PixelBox{0, 0, width_, height_}.holds(parent->box)) {
    throw ArgumentError("Mask does not fit the raster");
  }
  auto mask = std::make_shared<MaskRegion>();
  // Outside the parent's box the product is 0.
  PixelBox box = parent ? box_.intersect(parent->box) : box_;
  if (!box.empty()) mask->box = box;
  mask->values.reserve(static_cast<size_t>(mask->box.width()) * static_cast<size_t>(mask->box.height()));
  MaskView parentView = parent ? parent->view() : MaskView{};
  for (int y = mask->box.top; y < mask->box.bottom; ++y) {
    const float* own = values_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    const float* outer = parent ? parentView.row(y) : nullptr;
    for (int x = mask->box.left; x < mask->box.right; ++x) {
      // The two rows have different origins: own starts at the raster's left edge, outer at the
      // left edge of the parent's box.
      mask->values.push_back(outer ? own[x] * outer[x - parentView.box.left] : own[x]);
    }
  }
  // Clears all of box_, not just the part inside the parent's box; values left outside that part
  // would show up in the next mask.
  for (int y = box_.top; y < box_.bottom; ++y) {
    float* row = values_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    std::fill(row + box_.left, row + box_.right, 0.0f);
  }
  box_ = {};
  return mask;
}

}  // namespace tidecaster::svg
