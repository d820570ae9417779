/*
 * Draws a document by walking its elements from the root, handing matrix, style and clip mask down
 * as arguments so that siblings cannot affect each other's. Containers and use elements recurse;
 * shapes are filled, then stroked, into the shared planes_, which pixels() finally converts to a
 * raster. Work is charged to the document along the way. Neither planes_ nor renderCount_ is reset
 * in draw(), so one renderer serves one drawing.
 */
#include "svg/document_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/error.h"
#include "svg/stroker.h"
#include "svg/transform.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// Elements that the walk never draws directly: content for references,
// read by the set-up, or not supported.
constexpr std::array<std::string_view, 17> kNonRendered = {
    "defs",           "clipPath", "mask",  "pattern",  "symbol", "linearGradient",
    "radialGradient", "style",    "script", "title",   "desc",   "metadata",
    "filter",         "marker",   "text",  "image",    "foreignObject",
};

// Stops only the direct walk. A symbol is listed here, yet its children are still drawn when a use
// names it, because renderUse() goes to them without passing through renderElement().
bool isNonRendered(std::string_view name) {
  return std::find(kNonRendered.begin(), kNonRendered.end(), name) != kNonRendered.end();
}

// A property that is not set compares unequal to "none", so the element counts as displayed.
bool isDisplayNone(const PropertyMap& declarations) {
  return declarations.get(Property::kDisplay) == "none";
}

// A viewBox with a positive width and height.
bool usable(const std::optional<ViewBox>& vb) { return vb && vb->width > 0 && vb->height > 0; }

// round(v · 255) = ⌊v · 255 + 0.5⌋ for v in 0 … 1, where truncation is the floor.
uint32_t byteOf(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f + 0.5f)); }

// Pixel i un-premultiplied, transparent black where the alpha is 0. Without
// branches, so that a row's pixels are converted several at a time.
uint32_t pixelAt(const Planes& planes, size_t i) {
  // Capped so that an accumulated alpha slightly above 1 cannot round past 255 and spill out of
  // its byte.
  float a = std::min(planes.alpha[i], 1.0f);
  // All ones or all zeros, applied to the finished pixel. Where alpha is 0, the divisor of 1 below
  // avoids dividing by zero and this mask clears the result.
  uint32_t drawn = a > 0 ? ~0u : 0u;
  float divisor = a > 0 ? a : 1.0f;
  // Red 0.25 under alpha 0.5 is 0.5 once divided, and both round from 127.5 up to 128, giving 0x80
  // in each byte.
  uint32_t pixel = (byteOf(a) << 24) | (byteOf(std::min(planes.red[i] / divisor, 1.0f)) << 16) |
                   (byteOf(std::min(planes.green[i] / divisor, 1.0f)) << 8) |
                   byteOf(std::min(planes.blue[i] / divisor, 1.0f));
  return pixel & drawn;
}

}  // namespace

DocumentRenderer::DocumentRenderer(SvgDocument& document)
    : document_(document),
      planes_(document.width(), document.height()),
      rasterizer_(document.width(), document.height()),
      clipPaths_(document, rasterizer_),
      paints_(document) {}

// The root is set up here and not by renderElement(): its matrix comes from fitting the viewBox to
// the raster, and it has no parent mask. A root with display none raises an error instead of
// giving a blank raster.
Raster DocumentRenderer::draw() {
  Element root = document_.root();
  const PropertyMap& declarations = document_.declarations(root);
  if (isDisplayNone(declarations)) throw IoError("SVG is not displayed");
  Style style = apply(Style(), declarations, document_.viewport());
  Matrix m = viewBoxTransform(document_.viewBox(), view(root.attribute("preserveAspectRatio")),
                              document_.width(), document_.height());
  Mask clipMask = clipPaths_.clip(declarations, m, std::nullopt, nullptr);
  renderChildren(root, m, style, clipMask, 0);
  return pixels();
}

// The depth is passed on unchanged, because it counts nested use elements and not nested groups.
void DocumentRenderer::renderChildren(Element e, const Matrix& m, const Style& style, const Mask& clip,
                                      int depth) {
  for (Element child : document_.svgChildren(e)) renderElement(child, m, style, clip, depth);
}

void DocumentRenderer::renderElement(Element e, const Matrix& parentMatrix, const Style& parentStyle,
                                     const Mask& parentClip, int depth) {
  if (!e.isSvg()) return;
  // Counts visits, not distinct elements, so a shape reached through ten use elements counts ten
  // times. The depth limit alone would not contain this: three levels of groups with ten use
  // elements each already reach the innermost shape 1000 times.
  if (++renderCount_ > limits::kMaxSvgElementVisits) throw IoError("SVG is too complex");
  document_.work().text(document_.textSize(e));
  std::string_view name = e.localName();
  if (isNonRendered(name)) return;
  const PropertyMap& declarations = document_.declarations(e);
  // Drops the whole subtree. Visibility is not tested here, since it travels down in the style and
  // is decided at each shape.
  if (isDisplayNone(declarations)) return;
  Style style = apply(parentStyle, declarations, document_.viewport());
  // The parent's matrix stands on the left, so a point passes through the element's own transform
  // first and the ancestors' after it.
  Matrix m = parentMatrix.times(document_.transformOf(e));
  if (name == "g" || name == "a" || name == "switch") {
    renderChildren(e, m, style, clipPaths_.clip(declarations, m, std::nullopt, parentClip), depth);
  } else if (name == "svg") {
    renderViewport(e, declarations, m, style, parentClip, depth);
  } else if (name == "use") {
    renderUse(e, declarations, m, style, parentClip, depth);
  } else {
    renderShape(e, declarations, m, style, parentClip);
  }
}

// Draws a nested svg element's children in its own coordinates. A missing width or height falls
// back to that of the document's viewport. The element's clip-path is resolved with m, not inner,
// so x, y and the viewBox scaling do not move the clip.
void DocumentRenderer::renderViewport(Element e, const PropertyMap& declarations, const Matrix& m,
                                      const Style& style, const Mask& parentClip, int depth) {
  const Viewport& viewport = document_.viewport();
  double x = length(view(e.attribute("x")), viewport.width, 0);
  double y = length(view(e.attribute("y")), viewport.height, 0);
  double vw = length(view(e.attribute("width")), viewport.width, viewport.width);
  double vh = length(view(e.attribute("height")), viewport.height, viewport.height);
  Matrix inner = m.times(Matrix::translate(x, y));
  const std::optional<ViewBox>& vb = document_.viewBoxOf(e);
  // Without a usable viewBox or a positive size the children are still drawn, shifted by x and y
  // but not scaled.
  if (usable(vb) && vw > 0 && vh > 0) {
    inner = inner.times(viewBoxTransform(*vb, view(e.attribute("preserveAspectRatio")), vw, vh));
  }
  // The nested viewport does not clip its content.
  renderChildren(e, inner, style, clipPaths_.clip(declarations, m, std::nullopt, parentClip), depth);
}

// Draws the referenced element as if it stood inside the use: it inherits the style, matrix and
// clip of the use, not those of its own place in the document.
void DocumentRenderer::renderUse(Element e, const PropertyMap& declarations, const Matrix& m,
                                 const Style& style, const Mask& parentClip, int depth) {
  Element target = document_.reference(e.href());
  // An element that refers back to one of its ancestors would recurse without end; the depth test
  // stops it.
  if (!target || depth >= limits::kMaxSvgUseDepth || !target.isSvg()) return;
  const Viewport& viewport = document_.viewport();
  double x = length(view(e.attribute("x")), viewport.width, 0);
  double y = length(view(e.attribute("y")), viewport.height, 0);
  Matrix inner = m.times(Matrix::translate(x, y));
  Mask clipMask = clipPaths_.clip(declarations, m, std::nullopt, parentClip);
  if (target.localName() != "symbol") {
    // Going through renderElement() applies the target's own transform, display and clip-path,
    // counts the visit, and draws nothing when the target is a kind that is not rendered directly.
    renderElement(target, inner, style, clipMask, depth + 1);
    return;
  }
  // The symbol's own display, transform and clip-path are not used.
  document_.work().text(document_.textSize(target));
  Style symbolStyle = apply(style, document_.declarations(target), viewport);
  const std::optional<ViewBox>& vb = document_.viewBoxOf(target);
  // The default is the viewBox's own size, which gives a scale of 1. A 24 by 24 symbol is drawn at
  // 24 units without a width and height, and at twice that when both are 48.
  double vw = length(view(e.attribute("width")), viewport.width, vb ? vb->width : viewport.width);
  double vh = length(view(e.attribute("height")), viewport.height, vb ? vb->height : viewport.height);
  if (usable(vb) && vw > 0 && vh > 0) {
    inner = inner.times(viewBoxTransform(*vb, view(target.attribute("preserveAspectRatio")), vw, vh));
  }
  renderChildren(target, inner, symbolStyle, clipMask, depth + 1);
}

void DocumentRenderer::renderShape(Element e, const PropertyMap& declarations, const Matrix& m,
                                   const Style& style, const Mask& parentClip) {
  // Built, and its points counted, before the visibility test.
  std::optional<Shape> shape = document_.shape(e, m);
  // An invisible shape ends here, before any clip mask, paint or stroke outline is made for it.
  if (!shape || !style.visible) return;
  Mask clipMask = clipPaths_.clip(declarations, m, shape->bounds, parentClip);
  // The fill goes first, so the stroke covers the inner half of its own width. Opacities multiply:
  // 0.5 with a fill opacity of 0.5 paints at 0.25.
  if (auto fill = paints_.paint(style.fill, style, m, shape->bounds, style.opacity * style.fillOpacity)) {
    draw(shape->paths, style.fillEvenOdd, *fill, clipMask);
  }
  // The shape was built with the matrix already applied, so the width has to be scaled to match.
  // The root of the determinant is one mean factor for all directions: a uniform scale of 3 gives
  // 3, while a scale of 4 by 1 gives 2.
  double strokeWidth = style.strokeWidth * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  // Written as a negated test so that NaN is turned away along with zero, which a matrix that
  // flattens the shape produces.
  if (!(strokeWidth > 0)) return;
  auto strokePaint =
      paints_.paint(style.stroke, style, m, shape->bounds, style.opacity * style.strokeOpacity);
  if (!strokePaint) return;
  StrokeStyle strokeStyle{style.lineCap, style.lineJoin, style.miterLimit};
  // The outline is filled by the nonzero rule, whatever the shape's fill rule, because under
  // even-odd the places where stroke pieces overlap could turn into holes.
  draw(stroke(*shape, strokeStyle, strokeWidth, document_.budget()), false, *strokePaint, clipMask);
}

// Shared by fills and strokes. The rasterizing is charged before it runs, and the area that charge
// returns prices the compositing, which costs nothing when the coverage is empty. The flag tells
// the budget whether the paint varies from pixel to pixel.
void DocumentRenderer::draw(const Polygons& polygons, bool evenOdd, const Paint& paint, const Mask& clipMask) {
  int64_t area = document_.work().rasterize(polygons);
  MaskView coverage = rasterizer_.rasterize(polygons, evenOdd);
  if (coverage.box.empty()) return;
  document_.work().composite(!paint.uniform(), area);
  composite(planes_, coverage, paint, clipMask);
}

// Only the pixels that some drawing reached can differ from transparent black.
Raster DocumentRenderer::pixels() const {
  Raster raster{planes_.width, planes_.height, std::vector<uint32_t>(planes_.alpha.size(), 0)};
  const PixelBox& box = planes_.drawn;
  for (int y = box.top; y < box.bottom; ++y) {
    // Both factors are widened first so that the product is not computed in int.
    size_t row = static_cast<size_t>(y) * static_cast<size_t>(planes_.width);
    for (size_t i = row + static_cast<size_t>(box.left); i < row + static_cast<size_t>(box.right); ++i) {
      raster.pixels[i] = pixelAt(planes_, i);
    }
  }
  return raster;
}

}  // namespace tidecaster::svg
