/*
 * Prepares a parsed SVG tree for drawing and answers look-ups on it. The constructor walks the
 * tree once for identifiers and style sheets, sorts the cascade, then derives the raster size,
 * viewport and work budget from the root's attributes. Later look-ups read through maps keyed by
 * element, filled on first use, so repeated visits do not parse the same attribute again.
 * Flattening a shape is not cached, as its result depends on the matrix passed in.
 */
#include "svg/svg_document.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "svg/limits.h"
#include "svg/element_shape.h"
#include "svg/svg_xml.h"
#include "svg/text.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// The next element after e in document order below root, or null.
Element following(Element e, Element root) {
  // Preorder step: first child, else the next sibling of the nearest node on the way up. The climb
  // ends at root, so siblings of root are not reached; e must lie within root.
  if (Element child = e.firstChild()) return child;
  while (e != root) {
    if (Element sibling = e.nextSibling()) return sibling;
    e = Element(e.node()->parent);
  }
  return Element();
}

// One side of the raster: size · part / whole rounded, kept within 1 … size.
int rasterSide(double part, double whole, int size) {
  // A part of 50 in a whole of 200 at size 64 gives 16. A part of 1 in 1000 rounds to 0 and is
  // raised to 1, so the raster is not empty.
  double scaled = part * size / whole;
  if (!std::isfinite(scaled)) scaled = part / whole * size;  // part · size overflowed
  return static_cast<int>(std::clamp(roundHalfUp(scaled), 1.0, static_cast<double>(size)));
}

}  // namespace

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
double roundHalfUp(double v) { return std::floor(v + 0.5); }

SvgDocument::SvgDocument(Element root, int size) : root_(root) {
  if (size < 1) throw ArgumentError("Raster size must be positive");
  readDescendants();
  // Sorted only after the walk, when all style sheets have been added.
  cascade_.sort();
  sizeRaster(size);
}

void SvgDocument::readDescendants() {
  int64_t count = 0;
  std::string styleText;
  for (Element e = following(root_, root_); e; e = following(e, root_)) {
    if (++count > limits::kMaxSvgElements) throw IoError("SVG has too many elements");
    // emplace keeps an existing entry, so the first element in document order wins a duplicate
    // identifier.
    if (std::optional<std::string> id = e.attribute("id")) ids_.emplace(std::string(trimControl(*id)), e);
    if (e.localName() == "style" && e.isSvg()) {
      size_t before = styleText.size();
      // All sheets share one buffer, so the byte limit holds for their sum; the cascade is handed
      // only the part added by this element.
      if (!e.appendTextContent(styleText, limits::kMaxSvgStyleBytes - before)) throw IoError("SVG is too complex");
      cascade_.addStylesheet(std::string_view(styleText).substr(before));
    }
  }
}

// The proportions come from the first usable source: width and height together, the viewBox, one
// length taken as a square, then 100 × 100. For example, width 200 and height 100 at size 64 give
// a raster of 64 × 32.
void SvgDocument::sizeRaster(int size) {
  std::vector<double> vb = numbers(view(root_.attribute("viewBox")));
  std::optional<ViewBox> viewBox;
  if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) viewBox = ViewBox{vb[0], vb[1], vb[2], vb[3]};
  std::optional<double> w = absoluteLength(view(root_.attribute("width")));
  std::optional<double> h = absoluteLength(view(root_.attribute("height")));
  double w0 = 100, h0 = 100;
  if (w && h && *w > 0 && *h > 0) {
    w0 = *w;
    h0 = *h;
  } else if (viewBox) {
    w0 = viewBox->width;
    h0 = viewBox->height;
  } else if (w && *w > 0) {
    w0 = h0 = *w;
  } else if (h && *h > 0) {
    w0 = h0 = *h;
  }
  // Without a usable viewBox, one user unit is one unit of the size chosen above.
  viewBox_ = viewBox ? *viewBox : ViewBox{0, 0, w0, h0};
  if (w0 >= h0) {
    width_ = size;
    height_ = rasterSide(h0, w0, size);
  } else {
    height_ = size;
    width_ = rasterSide(w0, h0, size);
  }
  viewport_ = Viewport{viewBox_.width, viewBox_.height};
  // Replaces the 1 × 1 placeholder, as the raster's sides are known only now.
  work_ = WorkBudget(width_, height_);
}

Element SvgDocument::reference(std::optional<std::string_view> text) const {
  if (!text) return Element();
  std::string_view t = trimControl(*text);
  std::string unquoted;
  // Quotes inside the parentheses are dropped and text after them is ignored, so url("#a") red
  // becomes #a. Without a closing parenthesis the text keeps its "url(" and fails the test for
  // '#'.
  if (t.substr(0, 4) == "url(") {
    size_t close = t.find(')');
    if (close != std::string_view::npos) {
      for (char c : trimControl(t.substr(4, close - 4))) {
        if (c != '"' && c != '\'') unquoted += c;
      }
    }
    t = unquoted;
  }
  if (t.empty() || t[0] != '#') return Element();
  auto found = ids_.find(std::string(t.substr(1)));
  return found == ids_.end() ? Element() : found->second;
}

Element SvgDocument::reference(const std::optional<std::string>& text) const {
  return reference(view(text));
}

const std::vector<Element>& SvgDocument::svgChildren(Element element) {
  auto found = children_.find(element);
  if (found != children_.end()) return found->second;
  std::vector<Element> children;
  for (Element child = element.firstChild(); child; child = child.nextSibling()) {
    if (child.isSvg()) children.push_back(child);
  }
  // References to values of an unordered_map survive later insertions, so a caller can keep this
  // list while other elements are added.
  return children_.emplace(element, std::move(children)).first->second;
}

const Matrix& SvgDocument::transformOf(Element element, bool gradient) {
  // The two attributes have separate maps, since one element may carry both.
  std::unordered_map<Element, Matrix>& known = transforms_[gradient ? 1 : 0];
  auto found = known.find(element);
  if (found != known.end()) return found->second;
  Matrix m = transform(view(element.attribute(gradient ? "gradientTransform" : "transform")));
  return known.emplace(element, m).first->second;
}

const std::optional<ViewBox>& SvgDocument::viewBoxOf(Element element) {
  auto found = viewBoxes_.find(element);
  if (found != viewBoxes_.end()) return found->second;
  std::vector<double> vb = numbers(view(element.attribute("viewBox")));
  std::optional<ViewBox> box;
  // The sizes are not checked for being positive here, unlike the root's. A missing or malformed
  // viewBox is remembered as an empty optional.
  if (vb.size() == 4) box = ViewBox{vb[0], vb[1], vb[2], vb[3]};
  return viewBoxes_.emplace(element, box).first->second;
}

size_t SvgDocument::textSize(Element element) {
  auto found = textSizes_.find(element);
  if (found != textSizes_.end()) return found->second;
  size_t size = element.attributeTextSize() + declarations(element).textSize();
  textSizes_.emplace(element, size);
  return size;
}

std::optional<Shape> SvgDocument::shape(Element element, const Matrix& matrix) {
  AttributeReader attribute = [element](std::string_view name) { return element.attribute(name); };
  // Each call draws on the document's one point budget, so points add up across shapes.
  return svg::shape(element.localName(), attribute, matrix, viewport_, budget_);
}

}  // namespace tidecaster::svg
