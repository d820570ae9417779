// An immutable affine matrix (a, b, c, d, e, f) of the SVG renderer, mapping
// (x, y) to (a·x + c·y + e, b·x + d·y + f) in 64-bit floating point.
#pragma once

#include <optional>

namespace tidecaster::svg {

struct Point {
  double x = 0;
  double y = 0;
};

class Matrix {
 public:
  constexpr Matrix() = default;  // the identity
  constexpr Matrix(double a, double b, double c, double d, double e, double f)
      : a(a), b(b), c(c), d(d), e(e), f(f) {}

  static constexpr Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

  // m.times(n): the matrix that applies n first and then m.
  Matrix times(const Matrix& n) const;
  // None when the determinant is below 1e-12 in magnitude, infinite or NaN.
  std::optional<Matrix> inverse() const;
  // a·d − b·c.
  double determinant() const;
  // (a·x + c·y) + e, (b·x + d·y) + f.
  Point apply(double x, double y) const;

  bool operator==(const Matrix&) const = default;

  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

}  // namespace tidecaster::svg
