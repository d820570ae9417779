// Helpers of the SVG rendering tests: small inline documents and rasters
// written as rows of legend characters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "svg/document_renderer.h"
#include "svg/render.h"

namespace tidecaster::svg {

// An SVG document in the SVG namespace: body inside a root with these attributes.
std::string svgDocument(std::string_view body, std::string_view rootAttributes = "width='4' height='4'");

// The colours the patterns use: '.' transparent, 'R' red, 'G' lime, 'B' blue,
// 'K' black, 'W' white, 'Y' yellow, each opaque.
const std::map<char, uint32_t>& legend();

// The raster as rows of legend characters separated by '|'; a pixel outside
// the legend shows as {AARRGGBB}.
std::string picture(const Raster& raster);

// picture() of render(svgDocument(body), 4): a 4 × 4 raster, one pixel per user unit.
std::string picture4(std::string_view body);

// The IoError message of rendering the bytes through the public entry point,
// or "" when it renders.
std::string renderError(std::string_view bytes, int size = 16);

}  // namespace tidecaster::svg
