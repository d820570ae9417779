// SVG transform lists and the fitting of a viewBox into a viewport.
#pragma once

#include <optional>
#include <string_view>

#include "svg/matrix.h"

namespace tidecaster::svg {

// A transform list such as "translate(10) scale(2)"; the leftmost item applies
// last to a point. Malformed items are skipped; absent text is the identity.
Matrix transform(std::optional<std::string_view> text);

struct ViewBox {
  double minX = 0;
  double minY = 0;
  double width = 0;   // > 0
  double height = 0;  // > 0
};

// Maps the viewBox onto a width × height viewport under a preserveAspectRatio
// text (absent means "xMidYMid meet").
Matrix viewBoxTransform(const ViewBox& viewBox, std::optional<std::string_view> preserveAspectRatio,
                        double width, double height);

}  // namespace tidecaster::svg
