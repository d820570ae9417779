// Building blocks of clip masks: where a clipPath's children land, their union
// by maximum, and the intersection with the mask inherited from the ancestors.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "svg/mask.h"
#include "svg/matrix.h"
#include "svg/shape.h"

namespace tidecaster::svg {

// How a clipPath applies to one referencing element.
struct ClipPlacement {
  enum class Kind {
    kNoEffect,  // the clip path is ignored: the parent mask stays in force
    kHidesAll,  // nothing of the element is drawn
    kDraw,      // the children are drawn with `matrix`
  };
  Kind kind = Kind::kDraw;
  Matrix matrix;
};

// The placement of a clipPath's children from the referencing element's matrix,
// the clipPath's own "transform" and "clipPathUnits" and the element's shape
// bounds (none for groups, nested svg, use and the root): object-bounding-box
// units map the unit square onto the bounds, and have no effect without them.
ClipPlacement clipPlacement(const Matrix& elementMatrix, std::optional<std::string_view> transform,
                            std::optional<std::string_view> clipPathUnits,
                            const std::optional<Bounds>& bounds);

// Clip masks under construction, one at a time; each starts all zero (nothing
// passes). The raster-sized buffer is kept from one mask to the next and only
// the box that a mask reached is cleared.
class ClipMaskBuilder {
 public:
  // ArgumentError unless both sides are positive.
  ClipMaskBuilder(int width, int height);

  // Unites one child's coverage by maximum. ArgumentError when the coverage
  // does not lie within the raster.
  void add(const MaskView& coverage);
  // The finished mask, multiplied by the parent mask when there is one; the
  // builder is all zero again for the next mask.
  Mask finish(const Mask& parent);

 private:
  const int width_;
  const int height_;
  // width · height values once a child was added, 0 outside box_.
  std::vector<float> values_;
  PixelBox box_;
};

}  // namespace tidecaster::svg
