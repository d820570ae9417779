// Whole SVG documents through the renderer. The first byte picks the raster
// size; the rest is the document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "svg/svg_renderer.h"
#include "svg/svg_xml.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tidecaster::svg::initializeXmlParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int side = 1 + data[0] % 48;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tidecaster::SvgRenderer::looksLikeSvg(bytes);
  try {
    tidecaster::SvgRenderer::Raster raster = tidecaster::SvgRenderer::render(bytes, side);
    if (raster.width < 1 || raster.height < 1 || raster.width > side || raster.height > side ||
        (raster.width != side && raster.height != side) ||
        raster.pixels.size() != static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height)) {
      __builtin_trap();
    }
  } catch (const tidecaster::IoError&) {
    // Document-level failures are expected; anything else escapes and is reported.
  }
  return 0;
}
