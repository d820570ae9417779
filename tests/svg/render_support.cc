/*
 * Wraps SVG fragments into whole documents and turns what rendering gives back, pixels or an
 * error, into strings that a test can compare. The pictures go through render, the error texts
 * through SvgRenderer::render.
 */
#include "render_support.h"

#include <cstdio>

#include "core/error.h"
#include "svg/render.h"
#include "svg/svg_renderer.h"
#include "svg/svg_xml.h"

namespace tidecaster::svg {
namespace {

// libxml2's set-up happens once on the main thread, as the program does it.
const bool kParserReady = (initializeXmlParser(), true);

}  // namespace

std::string svgDocument(std::string_view body, std::string_view rootAttributes) {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
         std::string(rootAttributes) + ">" + std::string(body) + "</svg>";
}

const std::map<char, uint32_t>& legend() {
  static const std::map<char, uint32_t> colours = {
      {'.', 0x00000000}, {'R', 0xFFFF0000}, {'G', 0xFF00FF00}, {'B', 0xFF0000FF},
      {'K', 0xFF000000}, {'W', 0xFFFFFFFF}, {'Y', 0xFFFFFF00},
  };
  return colours;
}

std::string picture(const Raster& raster) {
  std::string text;
  for (size_t i = 0; i < raster.pixels.size(); ++i) {
    if (i > 0 && i % static_cast<size_t>(raster.width) == 0) text += '|';
    uint32_t pixel = raster.pixels[i];
    char shown = 0;
    for (const auto& [c, value] : legend()) {
      if (value == pixel) shown = c;
    }
    // Zero marks a colour outside the legend. Its text form takes 11 bytes with the terminator,
    // within the 16 of hex.
    if (shown) {
      text += shown;
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "{%08X}", pixel);
      text += hex;
    }
  }
  return text;
}

std::string picture4(std::string_view body) { return picture(render(svgDocument(body), 4)); }

std::string renderError(std::string_view bytes, int size) {
  try {
    SvgRenderer::render(bytes, size);
    return "";
  } catch (const IoError& e) {
    // An error without a message gives "null", which keeps it apart from the "" of success. Only
    // IoError is caught here.
    return e.message().value_or("null");
  }
}

}  // namespace tidecaster::svg
