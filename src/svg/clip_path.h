// Resolves an element's "clip-path" into a clip mask: the union of the
// referenced clipPath's children, intersected with the mask inherited from
// the ancestors.
#pragma once

#include <optional>

#include "svg/mask.h"
#include "svg/matrix.h"
#include "svg/property_map.h"
#include "svg/shape.h"
#include "svg/svg_document.h"

namespace tidecaster::svg {

// The clip mask for an element with these cascaded properties, current matrix
// and shape bounds (none for groups, nested svg, use and the root), within
// parent (none: nothing clips). An unusable clip-path leaves parent in force.
Mask clip(SvgDocument& document, const PropertyMap& declarations, const Matrix& matrix,
          const std::optional<Bounds>& bounds, const Mask& parent);

}  // namespace tidecaster::svg
