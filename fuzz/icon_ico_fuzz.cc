// Feeds arbitrary bytes to the ICO/CUR reader: the directory, the choice of
// frame and the bitmap and PNG frame decoders, then the 128 x 128 resampler.
// The CRCs of PNG frames are put right first (png_crc.h). The format dispatch
// in front of it has a target of its own, icon_decode_fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/console.h"
#include "core/error.h"
#include "icons/icon_raster.h"
#include "png_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tidecaster::fuzzing::fixPngChunkCrcs(bytes);
  tidecaster::console::Capture quiet;  // one line per skipped frame
  try {
    tidecaster::IconRaster raster = tidecaster::IconRaster::readIcon(bytes);
    if (raster.pixels().size() != static_cast<std::size_t>(raster.width()) * raster.height()) __builtin_trap();
    raster.fitTo128();
  } catch (const tidecaster::IoError&) {
  }
  return 0;
}
