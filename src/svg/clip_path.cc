/*
 * Turns a clip-path property into a mask: the reference is resolved, each child of the clipPath is
 * rasterized and merged into the builder, and the result is multiplied by the parent mask. Work is
 * charged to the document before the step it pays for. A clip-path set on the clipPath or on its
 * children is not followed, so the single builder is never entered again while a mask is under
 * construction.
 */
#include "svg/clip_path.h"

#include <string>

#include "svg/limits.h"
#include "svg/text.h"
#include "svg/transform.h"
#include "svg/values.h"

namespace tidecaster::svg {

ClipPaths::ClipPaths(SvgDocument& document, Rasterizer& rasterizer)
    : document_(document), rasterizer_(rasterizer), mask_(document.width(), document.height()) {}

Mask ClipPaths::clip(const PropertyMap& declarations, const Matrix& matrix, const std::optional<Bounds>& bounds,
                     const Mask& parent) {
  std::optional<std::string_view> value = declarations.get(Property::kClipPath);
  if (!value || equalsIgnoreAsciiCase(*value, "none")) return parent;
  Element target = document_.reference(*value);
  if (!target || target.localName() != "clipPath") return parent;
  document_.work().text(document_.textSize(target));
  // The clip path's transform is read once per document, so it is applied here
  // and the placement gets none.
  ClipPlacement placement = clipPlacement(matrix.times(document_.transformOf(target)), std::nullopt,
                                          view(target.attribute("clipPathUnits")), bounds);
  if (placement.kind == ClipPlacement::Kind::kNoEffect) return parent;
  document_.work().pass();
  // With no child added, finish() returns a mask that lets nothing through; the parent could not
  // change that, so it is not passed.
  if (placement.kind == ClipPlacement::Kind::kHidesAll) return mask_.finish(nullptr);
  // Starts from the default style, so the children inherit from the clipPath itself and nothing
  // from the element being clipped.
  Style style = apply(Style(), document_.declarations(target), document_.viewport());
  for (Element child : document_.svgChildren(target)) addClipShape(child, placement.matrix, style, 0);
  if (parent) document_.work().pass();
  return mask_.finish(parent);
}

// Adds one child of a clipPath: its shape's coverage under its clip rule, or
// through a use element the shape it names. Paints, strokes and opacities play no part.
void ClipPaths::addClipShape(Element element, const Matrix& m, const Style& style, int depth) {
  if (!element.isSvg()) return;
  document_.work().text(document_.textSize(element));
  const PropertyMap& declarations = document_.declarations(element);
  if (declarations.get(Property::kDisplay) == "none") return;
  Style st = apply(style, declarations, document_.viewport());
  Matrix matrix = m.times(document_.transformOf(element));
  if (element.localName() == "use") {
    Element target = document_.reference(element.href());
    // The depth limit is what ends a chain of use elements that leads back to itself. Only use
    // raises the depth, which starts at 0 for the clipPath's direct children.
    if (!target || depth >= limits::kMaxSvgUseDepth) return;
    const Viewport& viewport = document_.viewport();
    double tx = length(view(element.attribute("x")), viewport.width, 0);
    double ty = length(view(element.attribute("y")), viewport.height, 0);
    addClipShape(target, matrix.times(Matrix::translate(tx, ty)), st, depth + 1);
    return;
  }
  std::optional<Shape> shape = document_.shape(element, matrix);
  // Visibility is tested on the final shape, not on the use elements leading to it, because the
  // style is still being inherited on the way down. A display of none, by contrast, has already
  // ended the whole branch above.
  if (!shape || !st.visible) return;
  document_.work().rasterize(shape->paths);
  MaskView coverage = rasterizer_.rasterize(shape->paths, st.clipEvenOdd);
  if (coverage.box.empty()) return;
  document_.work().pass();
  mask_.add(coverage);
}

}  // namespace tidecaster::svg
