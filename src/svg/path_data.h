// Interprets SVG path data ("M 0 0 L 10 0 Z ...") into a PathBuilder.
#pragma once

#include <string_view>

#include "svg/path_builder.h"

namespace tidecaster::svg {

// Feeds the commands of d into the builder and stops silently at the first
// malformed token, keeping what was built before it. Only the point budget's
// IoError leaves this function.
void path(std::string_view d, PathBuilder& builder);

}  // namespace tidecaster::svg
