// The bytes of one icon candidate through the format dispatch of the icon
// decoder: PNG, ICO/CUR, SVG and gzip-compressed SVG, or the failure for
// anything else. The first byte's low bit has the rest gzip-compressed here
// first, so that SVG text reaches the renderer through the unzip step (which
// must give back what was compressed); the other inputs reach the dispatch
// as they are, but for the CRCs of PNG chunks, put right first (png_crc.h).
// A decoded raster has sides of 1 to 4096 and its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/error.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"
#include "png_crc.h"
#include "svg/svg_xml.h"
#include "testing/test_http_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tidecaster::svg::initializeXmlParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes(rest);
  fuzzing::fixPngChunkCrcs(bytes);
  if (data[0] & 1) {
    bytes = testing::gzip(rest);
    if (rest.size() <= limits::kMaxUnzippedSvgBytes && IconRaster::gunzip(bytes) != rest) std::abort();
  }
  console::Capture quiet;  // one line per skipped ICO frame
  try {
    IconRaster raster = IconRaster::decode(bytes);
    if (raster.width() < 1 || raster.height() < 1 || raster.width() > limits::kMaxIconSidePixels ||
        raster.height() > limits::kMaxIconSidePixels ||
        raster.pixels().size() != static_cast<std::size_t>(raster.width()) * raster.height()) {
      std::abort();
    }
    if (raster.fitTo128().size() != 128 * 128) std::abort();
  } catch (const IoError&) {
  }
  return 0;
}
