/*
 * Builds matrices from SVG texts. A transform list is scanned item by item, each item's arguments
 * are read as numbers, and the resulting matrices are multiplied from left to right. Fitting a
 * viewBox instead computes one scale and offset from the two sizes and the alignment keywords.
 */
#include "svg/transform.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "svg/text.h"
#include "svg/values.h"

namespace tidecaster::svg {
namespace {

// π / 180.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// RE2's \s lacks the vertical tab, so the class is written out.
const RE2& transformPattern() {
  // The pattern is not anchored, so a search passes over separators and unknown text between
  // items.
  static const RE2 pattern(R"((matrix|translate|scale|rotate|skewX|skewY)[\t\n\v\f\r ]*\(([^)]*)\))");
  return pattern;
}

// The matrix of one list item, or none when its numbers do not fit.
std::optional<Matrix> item(std::string_view name, const std::vector<double>& n) {
  if (n.empty()) return std::nullopt;
  if (name == "matrix") {
    if (n.size() != 6) return std::nullopt;
    return Matrix(n[0], n[1], n[2], n[3], n[4], n[5]);
  }
  if (name == "translate") return Matrix::translate(n[0], n.size() > 1 ? n[1] : 0);
  // A single factor scales both axes, whereas a single translate number leaves y at 0.
  if (name == "scale") return Matrix(n[0], 0, 0, n.size() > 1 ? n[1] : n[0], 0, 0);
  if (name == "rotate") {
    double theta = n[0] * kRadiansPerDegree;
    Matrix rotation(std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), 0, 0);
    if (n.size() < 3) return rotation;
    // Moves the centre to the origin, rotates and moves back. For rotate(90 10 0), the point (20,
    // 0) goes to (10, 0), then (0, 10), then (10, 10). With only two numbers the centre is
    // ignored.
    return Matrix::translate(n[1], n[2]).times(rotation).times(Matrix::translate(-n[1], -n[2]));
  }
  if (name == "skewX") return Matrix(1, 0, std::tan(n[0] * kRadiansPerDegree), 1, 0, 0);
  return Matrix(1, std::tan(n[0] * kRadiansPerDegree), 0, 1, 0, 0);  // skewY
}

}  // namespace

Matrix transform(std::optional<std::string_view> text) {
  Matrix result;
  if (!text) return result;
  re2::StringPiece input(text->data(), text->size());
  re2::StringPiece name, arguments;
  // Each match also advances input past the item, which ends the loop.
  while (RE2::FindAndConsume(&input, transformPattern(), &name, &arguments)) {
    std::optional<Matrix> m = item(std::string_view(name.data(), name.size()),
                                   numbers(std::string_view(arguments.data(), arguments.size())));
    if (m) result = result.times(*m);
  }
  return result;
}

Matrix viewBoxTransform(const ViewBox& vb, std::optional<std::string_view> preserveAspectRatio,
                        double width, double height) {
  // Both viewBox sizes must be positive, as they are divisors here.
  double sx = width / vb.width;
  double sy = height / vb.height;
  std::vector<std::string_view> tokens;
  if (preserveAspectRatio) tokens = splitAtRuns(trimControl(*preserveAspectRatio), isAsciiSpace);
  // A leading "defer" is skipped and has no effect of its own.
  size_t i = !tokens.empty() && tokens[0] == "defer" ? 1 : 0;
  std::string_view align = i < tokens.size() ? tokens[i] : "xMidYMid";
  if (align == "none") return Matrix(sx, 0, 0, sy, -vb.minX * sx, -vb.minY * sy);
  bool slice = i + 1 < tokens.size() && tokens[i + 1] == "slice";
  double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  // 0, 0.5 and 1 are the share of the spare room put before the content; unrecognised keywords
  // centre it. A 100 × 50 viewBox in 200 × 200 scales by 2 and leaves 100 spare in height, so y
  // shifts by 50. With "slice" the scale is 4, the spare width is -200 and x shifts by -100.
  double ax = align.starts_with("xMin") ? 0 : align.starts_with("xMax") ? 1 : 0.5;
  double ay = align.ends_with("YMin") ? 0 : align.ends_with("YMax") ? 1 : 0.5;
  return Matrix(s, 0, 0, s, -vb.minX * s + ax * (width - vb.width * s),
                -vb.minY * s + ay * (height - vb.height * s));
}

}  // namespace tidecaster::svg
