// Feeds arbitrary bytes to the ICO/CUR and bitmap frame decoders (through the
// format dispatch when they do not start like an icon file).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/console.h"
#include "core/error.h"
#include "icons/icon_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tidecaster::console::Capture quiet;  // one line per skipped frame
  try {
    tidecaster::IconRaster raster = tidecaster::IconRaster::readIcon(bytes);
    if (raster.pixels().size() != static_cast<std::size_t>(raster.width()) * raster.height()) __builtin_trap();
    raster.fitTo128();
  } catch (const tidecaster::IoError&) {
  }
  return 0;
}
