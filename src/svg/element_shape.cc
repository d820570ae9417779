/*
 * Turns the attributes of one shape element into path builder calls. shape() first refuses a
 * matrix that flattens the plane; a ShapeReader then picks the geometry by element name and feeds
 * a PathBuilder that was given the matrix and the point budget, and finish() yields the result.
 * Coordinates are passed in the element's own units, with percentages taken of the viewport's
 * width, height or diagonal.
 */
#include "svg/element_shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "svg/path_data.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// The control distance of a quarter circle drawn as one cubic curve.
constexpr double kKappa = 0.5522847498;

class ShapeReader {
 public:
  // Keeps references only, so the attribute reader, viewport and builder must outlive it; shape()
  // uses it as a temporary.
  ShapeReader(const AttributeReader& attribute, const Viewport& viewport, PathBuilder& builder)
      : attribute_(attribute), viewport_(viewport), builder_(builder) {}

  // Builds the named element; false when it has no shape at all.
  bool build(std::string_view name) {
    if (name == "path") {
      std::optional<std::string> d = attribute_("d");
      // A missing d is parsed as an empty path and still counts as built, which leaves the outcome
      // for a path without points to finish().
      path(d ? *d : std::string(), builder_);
      return true;
    }
    if (name == "rect") return rect();
    if (name == "circle") {
      double r = length("r", viewport_.diagonal(), 0);
      // Written as a negated comparison so that a NaN radius is refused along with zero and
      // negative ones.
      if (!(r > 0)) return false;
      ellipse(builder_, horizontal("cx", 0), vertical("cy", 0), r, r);
      return true;
    }
    if (name == "ellipse") return ellipseElement();
    if (name == "line") {
      builder_.moveTo(horizontal("x1", 0), vertical("y1", 0));
      builder_.lineTo(horizontal("x2", 0), vertical("y2", 0));
      return true;
    }
    if (name == "polyline" || name == "polygon") {
      std::optional<std::string> points = attribute_("points");
      std::vector<double> values =
          numbers(points ? std::optional<std::string_view>(*points) : std::nullopt);
      // Takes whole pairs only: five numbers give two points, and the odd last one is dropped.
      for (size_t i = 0; i + 1 < values.size(); i += 2) {
        if (i == 0) {
          builder_.moveTo(values[i], values[i + 1]);
        } else {
          builder_.lineTo(values[i], values[i + 1]);
        }
      }
      if (name == "polygon") builder_.close();
      return true;
    }
    return false;
  }

 private:
  double length(std::string_view name, double reference, double fallback) {
    std::optional<std::string> value = attribute_(name);
    return svg::length(value ? std::optional<std::string_view>(*value) : std::nullopt, reference,
                       fallback);
  }
  double horizontal(std::string_view name, double fallback) {
    return length(name, viewport_.width, fallback);
  }
  double vertical(std::string_view name, double fallback) {
    return length(name, viewport_.height, fallback);
  }

  bool rect() {
    double x = horizontal("x", 0);
    double y = vertical("y", 0);
    double w = horizontal("width", 0);
    double h = vertical("height", 0);
    if (!(w > 0) || !(h > 0)) return false;
    // -1 marks an absent, unusable or negative radius.
    double rx = horizontal("rx", -1);
    double ry = vertical("ry", -1);
    // A single given radius stands for both. With neither given, rx becomes 0 here and ry copies
    // it, which leads to square corners.
    if (rx < 0) rx = std::max(ry, 0.0);
    if (ry < 0) ry = rx;
    // The caps come after the copying, so each radius is cut by its own side. On a 10 by 40
    // rectangle, rx = 8 alone gives ry = 8, then rx shrinks to 5 and ry stays 8.
    rx = std::min(rx, w / 2);
    if (rx != 0) ry = std::min(ry, h / 2);
    if (rx == 0 || ry == 0) {
      builder_.moveTo(x, y);
      builder_.lineTo(x + w, y);
      builder_.lineTo(x + w, y + h);
      builder_.lineTo(x, y + h);
      builder_.close();
      return true;
    }
    double kx = kKappa * rx;
    double ky = kKappa * ry;
    // Starts after the top left corner and goes along the top edge first. Each control point lies
    // kx or ky from an end of its curve towards the square corner.
    builder_.moveTo(x + rx, y);
    builder_.lineTo(x + w - rx, y);
    builder_.cubicTo(x + w - rx + kx, y, x + w, y + ry - ky, x + w, y + ry);
    builder_.lineTo(x + w, y + h - ry);
    builder_.cubicTo(x + w, y + h - ry + ky, x + w - rx + kx, y + h, x + w - rx, y + h);
    builder_.lineTo(x + rx, y + h);
    builder_.cubicTo(x + rx - kx, y + h, x, y + h - ry + ky, x, y + h - ry);
    builder_.lineTo(x, y + ry);
    builder_.cubicTo(x, y + ry - ky, x + rx - kx, y, x + rx, y);
    builder_.close();
    return true;
  }

  bool ellipseElement() {
    double rx = horizontal("rx", -1);
    double ry = vertical("ry", -1);
    // Unlike in rect(), two absent radii both stay -1, and the check below then refuses the
    // ellipse.
    if (rx < 0) rx = ry;
    if (ry < 0) ry = rx;
    if (!(rx > 0) || !(ry > 0)) return false;
    ellipse(builder_, horizontal("cx", 0), vertical("cy", 0), rx, ry);
    return true;
  }

  const AttributeReader& attribute_;
  const Viewport& viewport_;
  PathBuilder& builder_;
};

}  // namespace

std::optional<Shape> shape(std::string_view localName, const AttributeReader& attribute,
                           const Matrix& matrix, const Viewport& viewport, PointBudget& budget) {
  // The threshold is the one Matrix::inverse() uses, so a matrix accepted here can also be
  // inverted. A uniform scale of 1e-7 has determinant 1e-14 and draws nothing.
  double det = std::fabs(matrix.determinant());
  if (!std::isfinite(det) || det < 1e-12) return std::nullopt;
  PathBuilder builder(budget, matrix);
  if (!ShapeReader(attribute, viewport, builder).build(localName)) return std::nullopt;
  return builder.finish();
}

void ellipse(PathBuilder& builder, double cx, double cy, double rx, double ry) {
  // For rx = 10 the control points lie about 5.52 from the axis points.
  double kx = rx * kKappa;
  double ky = ry * kKappa;
  builder.moveTo(cx + rx, cy);
  builder.cubicTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  builder.cubicTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  builder.cubicTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  builder.cubicTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  builder.close();
}

}  // namespace tidecaster::svg
