// The front of the SVG rasterizer: telling SVG bytes apart, and rendering
// them into a raster whose longer side has the requested size.
#pragma once

#include <string_view>

#include "svg/document_renderer.h"

namespace tidecaster::svg {

// Whether the first 4096 bytes, after a UTF-8 byte-order mark and white space,
// start with "<", contain "<svg" and do not contain "<html" (any case).
bool looksLikeSvg(std::string_view bytes);

// Renders an SVG document; size (1 … limits::kMaxRasterSide) is the length of the raster's
// longer side. Document-level problems fail with an IoError of a fixed
// message; anything below the document level degrades silently.
Raster render(std::string_view bytes, int size);

}  // namespace tidecaster::svg
