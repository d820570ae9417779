/*
 * Composes, inverts and applies affine matrices as 3 by 3 ones whose last row is always 0 0 1, so
 * six numbers suffice.
 */
#include "svg/matrix.h"

#include <cmath>

namespace tidecaster::svg {

Matrix Matrix::times(const Matrix& n) const {
  // Order matters: translate(10, 0).times(scale by 2) sends (1, 0) to (12, 0), while the swapped
  // product sends it to (22, 0).
  return {a * n.a + c * n.b,       b * n.a + d * n.b,       a * n.c + c * n.d,
          b * n.c + d * n.d,       a * n.e + c * n.f + e,   b * n.e + d * n.f + f};
}

double Matrix::determinant() const { return a * d - b * c; }

std::optional<Matrix> Matrix::inverse() const {
  double det = determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  return Matrix(d / det, -b / det, -c / det, a / det, (c * f - d * e) / det,
                (b * e - a * f) / det);
}

Point Matrix::apply(double x, double y) const { return {(a * x + c * y) + e, (b * x + d * y) + f}; }

}  // namespace tidecaster::svg
