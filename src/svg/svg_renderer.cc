/*
 * Forwards both entry points, arguments unchanged, to the functions of the svg namespace.
 */
#include "svg/svg_renderer.h"

#include "svg/render.h"

namespace tidecaster {

bool SvgRenderer::looksLikeSvg(std::string_view bytes) { return svg::looksLikeSvg(bytes); }

SvgRenderer::Raster SvgRenderer::render(std::string_view bytes, int size) { return svg::render(bytes, size); }

}  // namespace tidecaster
