#include "svg/clip_path.h"

#include <string>

#include "svg/clip_mask.h"
#include "svg/rasterizer.h"
#include "svg/style.h"
#include "svg/text.h"
#include "svg/transform.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

constexpr int kMaxUseDepth = 8;

// Adds one child of a clipPath: its shape's coverage under its clip rule, or
// through a use element the shape it names. Paints, strokes and opacities play no part.
void addClipShape(SvgDocument& document, Element element, const Matrix& m, const Style& style,
                  ClipMaskBuilder& mask, int depth) {
  if (!element.isSvg()) return;
  document.work().text(document.textSize(element));
  const PropertyMap& declarations = document.declarations(element);
  if (declarations.get(Property::kDisplay) == "none") return;
  Style st = apply(style, declarations, document.viewport());
  Matrix matrix = m.times(document.transformOf(element));
  if (element.localName() == "use") {
    Element target = document.reference(element.href());
    if (!target || depth >= kMaxUseDepth) return;
    const Viewport& viewport = document.viewport();
    double tx = length(view(element.attribute("x")), viewport.width, 0);
    double ty = length(view(element.attribute("y")), viewport.height, 0);
    addClipShape(document, target, matrix.times(Matrix::translate(tx, ty)), st, mask, depth + 1);
    return;
  }
  std::optional<Shape> shape = document.shape(element, matrix);
  if (!shape || !st.visible) return;
  document.work().rasterize(shape->paths);
  Mask coverage = rasterize(shape->paths, st.clipEvenOdd, document.width(), document.height());
  if (!coverage) return;
  document.work().pass();
  mask.add(coverage);
}

}  // namespace

Mask clip(SvgDocument& document, const PropertyMap& declarations, const Matrix& matrix,
          const std::optional<Bounds>& bounds, const Mask& parent) {
  std::optional<std::string_view> value = declarations.get(Property::kClipPath);
  if (!value || equalsIgnoreAsciiCase(*value, "none")) return parent;
  Element target = document.reference(*value);
  if (!target || target.localName() != "clipPath") return parent;
  document.work().text(document.textSize(target));
  // The clip path's transform is read once per document, so it is applied here
  // and the placement gets none.
  ClipPlacement placement = clipPlacement(matrix.times(document.transformOf(target)), std::nullopt,
                                          view(target.attribute("clipPathUnits")), bounds);
  if (placement.kind == ClipPlacement::Kind::kNoEffect) return parent;
  document.work().pass();
  ClipMaskBuilder mask(document.width(), document.height());
  if (placement.kind == ClipPlacement::Kind::kHidesAll) return mask.finish(nullptr);
  Style style = apply(Style(), document.declarations(target), document.viewport());
  for (Element child : document.svgChildren(target)) {
    addClipShape(document, child, placement.matrix, style, mask, 0);
  }
  if (parent) document.work().pass();
  return mask.finish(parent);
}

}  // namespace tidecaster::svg
