#include "svg/clip_mask.h"

#include <algorithm>

#include "core/error.h"
#include "svg/transform.h"

namespace tidecaster::svg {

ClipPlacement clipPlacement(const Matrix& elementMatrix, std::optional<std::string_view> transformText,
                            std::optional<std::string_view> clipPathUnits,
                            const std::optional<Bounds>& bounds) {
  Matrix m = elementMatrix.times(transform(transformText));
  if (clipPathUnits != "objectBoundingBox") return {ClipPlacement::Kind::kDraw, m};
  if (!bounds) return {ClipPlacement::Kind::kNoEffect, m};
  double width = bounds->maxX - bounds->minX;
  double height = bounds->maxY - bounds->minY;
  if (!(width > 0) || !(height > 0)) return {ClipPlacement::Kind::kHidesAll, m};
  return {ClipPlacement::Kind::kDraw,
          m.times(Matrix(width, 0, 0, height, bounds->minX, bounds->minY))};
}

ClipMaskBuilder::ClipMaskBuilder(int width, int height) {
  if (width <= 0 || height <= 0) throw ArgumentError("Raster size must be positive");
  mask_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
}

void ClipMaskBuilder::add(const Mask& coverage) {
  if (!coverage) return;
  if (coverage->size() != mask_.size()) throw ArgumentError("Mask size does not match the raster");
  for (size_t i = 0; i < mask_.size(); ++i) mask_[i] = std::max(mask_[i], (*coverage)[i]);
}

Mask ClipMaskBuilder::finish(const Mask& parent) {
  if (parent) {
    if (parent->size() != mask_.size()) throw ArgumentError("Mask size does not match the raster");
    for (size_t i = 0; i < mask_.size(); ++i) mask_[i] = mask_[i] * (*parent)[i];
  }
  return std::make_shared<const std::vector<float>>(std::move(mask_));
}

}  // namespace tidecaster::svg
