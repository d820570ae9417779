// Feeds arbitrary bytes to the PNG decoder and the 128 × 128 resampler, its
// chunks' CRCs put right first (png_crc.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "icons/icon_raster.h"
#include "png_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tidecaster::fuzzing::fixPngChunkCrcs(bytes);
  try {
    tidecaster::IconRaster raster = tidecaster::IconRaster::readPng(bytes);
    if (raster.pixels().size() != static_cast<std::size_t>(raster.width()) * raster.height()) __builtin_trap();
    raster.fitTo128();
  } catch (const tidecaster::IoError&) {
  }
  return 0;
}
