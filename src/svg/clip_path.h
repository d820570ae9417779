// Resolves an element's "clip-path" into a clip mask: the union of the
// referenced clipPath's children, intersected with the mask inherited from
// the ancestors.
#pragma once

#include <optional>

#include "svg/clip_mask.h"
#include "svg/mask.h"
#include "svg/matrix.h"
#include "svg/property_map.h"
#include "svg/rasterizer.h"
#include "svg/shape.h"
#include "svg/style.h"
#include "svg/svg_document.h"

namespace tidecaster::svg {

// The clip paths of one rendering. Borrows the document and the rasterizer,
// which must outlive it; keeps one mask buffer for all its masks. Confined to
// the rendering's thread.
class ClipPaths {
 public:
  ClipPaths(SvgDocument& document, Rasterizer& rasterizer);

  // The clip mask for an element with these cascaded properties, current
  // matrix and shape bounds (none for groups, nested svg, use and the root),
  // within parent (none: nothing clips). An unusable clip-path leaves parent
  // in force. Throws IoError "SVG is too complex" beyond the document's budgets.
  Mask clip(const PropertyMap& declarations, const Matrix& matrix, const std::optional<Bounds>& bounds,
            const Mask& parent);

 private:
  void addClipShape(Element element, const Matrix& m, const Style& style, int depth);

  SvgDocument& document_;
  Rasterizer& rasterizer_;
  ClipMaskBuilder mask_;
};

}  // namespace tidecaster::svg
