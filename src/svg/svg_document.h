// One SVG document set up for drawing: its identifier map, style cascade,
// root viewBox, raster size, point and raster-work budgets, and the look-ups
// that the walk, the paints and the clip paths share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "svg/cascade.h"
#include "svg/element.h"
#include "svg/matrix.h"
#include "svg/point_budget.h"
#include "svg/property_map.h"
#include "svg/work_budget.h"
#include "svg/shape.h"
#include "svg/transform.h"
#include "svg/viewport.h"

namespace tidecaster::svg {

class SvgDocument {
 public:
  // Reads every descendant of root (identifiers, style sheets) and sizes the
  // raster so that its longer side is size pixels. Throws IoError "SVG has too
  // many elements" or "SVG is too complex".
  SvgDocument(Element root, int size);
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;

  Element root() const { return root_; }
  // The root's effective viewBox (its width and height are the viewport).
  const ViewBox& viewBox() const { return viewBox_; }
  const Viewport& viewport() const { return viewport_; }
  int width() const { return width_; }
  int height() const { return height_; }
  PointBudget& budget() { return budget_; }
  WorkBudget& work() { return work_; }

  // The element that a local reference ("#id" or "url(#id)") names, or null.
  Element reference(std::optional<std::string_view> text) const;
  Element reference(const std::optional<std::string>& text) const;
  // The element's cascaded properties.
  const PropertyMap& declarations(Element element) { return cascade_.declarations(element); }
  // The matrix of the element's "transform" (or, with gradient, its
  // "gradientTransform") attribute; the identity when it has none. Read once
  // per element, however often the walk reaches it.
  const Matrix& transformOf(Element element, bool gradient = false);
  // The element's "viewBox" when it holds exactly 4 numbers (of any sign),
  // read once per element.
  const std::optional<ViewBox>& viewBoxOf(Element element);
  // The bytes of the element's attributes and cascaded properties: what one
  // visit of it may read.
  size_t textSize(Element element);
  // The element's child elements in the SVG namespace (or none), in document
  // order; every other child is skipped wherever the renderer meets it.
  const std::vector<Element>& svgChildren(Element element);
  // The element's flattened shape under the matrix, or none (Throws IoError
  // "SVG is too complex" beyond the point budget).
  std::optional<Shape> shape(Element element, const Matrix& matrix);

 private:
  void readDescendants();
  void sizeRaster(int size);

  Element root_;
  std::unordered_map<std::string, Element> ids_;
  Cascade cascade_;
  std::unordered_map<Element, std::vector<Element>> children_;
  std::unordered_map<Element, size_t> textSizes_;
  std::unordered_map<Element, Matrix> transforms_[2];
  std::unordered_map<Element, std::optional<ViewBox>> viewBoxes_;
  ViewBox viewBox_;
  Viewport viewport_;
  int width_ = 1;
  int height_ = 1;
  PointBudget budget_;
  WorkBudget work_{1, 1};
};

// round(v) of the renderer: ⌊v + 0.5⌋.
double roundHalfUp(double v);

}  // namespace tidecaster::svg
