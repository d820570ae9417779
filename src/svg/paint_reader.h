// Turns the fill or stroke text of a shape into a Paint: a colour (named,
// hex, functional, currentColor), or a reference to a linear or radial
// gradient with an optional fallback colour.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "svg/element.h"
#include "svg/gradient_paint.h"
#include "svg/matrix.h"
#include "svg/paint.h"
#include "svg/shape.h"
#include "svg/style.h"
#include "svg/svg_document.h"
#include "svg/values.h"

namespace tidecaster::svg {

class PaintReader {
 public:
  explicit PaintReader(SvgDocument& document) : document_(document) {}

  // The paint of value for a shape with this style, current matrix and
  // user-space bounds, opacity folded into its alpha; none when nothing is to
  // be drawn ("none", zero opacity, a transparent colour, a gradient without
  // stops or on a box without area, a reference to nothing without fallback).
  std::unique_ptr<const Paint> paint(std::string_view value, const Style& style, const Matrix& matrix,
                                     const Bounds& bounds, double opacity);

  // The paint of a linearGradient or radialGradient element.
  std::unique_ptr<const Paint> gradient(Element gradient, const Matrix& matrix, const Bounds& bounds,
                                        double opacity);

 private:
  struct Stop {
    double offset;     // raised to the previous stop's
    uint32_t colour;   // as written, opaque black when unknown
    double opacity;    // stop-opacity
  };
  // The stops of one gradient element, read once per document.
  const std::vector<Stop>& stops(Element gradient);

  SvgDocument& document_;
  std::unordered_map<Element, std::vector<Stop>> stops_;
};

// One gradient geometry attribute: a fraction of the bounding box ("50%" or
// 0.5) in object-bounding-box units, else a length whose percentages refer to reference.
double coordinate(OptionalText value, std::string_view fallback, bool boundingBox, double reference);

}  // namespace tidecaster::svg
