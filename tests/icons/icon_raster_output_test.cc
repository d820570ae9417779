/*
 * Checks the way from a decoded raster to the stored icon: blending of four neighbours, scaling
 * onto a centred 128 × 128 canvas, and writing that canvas as a PNG. The expected values of the
 * first two steps are worked out by hand. The writer is checked by parsing its chunks and by
 * reading the file back, which must give the same pixels as fitTo128.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "icon_fixtures.h"
#include "icons/icon_raster.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using Pixels = std::vector<std::uint32_t>;

// The first result in numbers: alpha is (128 + 255) / 2 = 191.5, rounded to 192 or 0xC0. Red is
// 255 × 128 / 383 = 85 or 0x55, and blue is 255 × 255 / 383 = 170 or 0xAA.
TEST(Interpolate, ColourIsAlphaWeightedAndAlphaIsBilinear) {
  // Half-transparent red beside opaque blue, halfway: alpha 192, colour 128 : 255.
  EXPECT_EQ(IconRaster::interpolate(0x80FF0000, 0xFF0000FF, 0x80FF0000, 0xFF0000FF, 0.5, 0), 0xC05500AAu);
  // Transparent neighbours add nothing, whatever their colour bits.
  EXPECT_EQ(IconRaster::interpolate(0x00FFFFFF, 0x00123456, 0x00FFFFFF, 0x00ABCDEF, 0.3, 0.7), 0u);
  // Only one of four equally weighted pixels is opaque: alpha is 255 / 4 = 63.75, rounded to 0x40,
  // while the colour stays undimmed because it is divided by the alpha sum.
  EXPECT_EQ(IconRaster::interpolate(0xFF102030, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0.5, 0.5), 0x40102030u);
  EXPECT_EQ(IconRaster::interpolate(0x11223344, 0, 0, 0, 0, 0), 0x11223344u);
}

struct FitCase {
  int width;
  int height;
  int left, top, right, bottom;  // the covered canvas area, right and bottom exclusive
};

TEST(FitTo128, ScaledImageIsCentredOnTransparency) {
  // The spare space is halved and rounded down. 129 × 128 scales to 127 rows, which leaves one
  // spare row and top 0; a single row leaves 127 and lands on row 63.
  const FitCase cases[] = {
      {16, 16, 0, 0, 128, 128},   {3, 3, 0, 0, 128, 128},      {256, 128, 0, 32, 128, 96},
      {300, 1, 0, 63, 128, 64},   {1, 300, 63, 0, 64, 128},    {129, 128, 0, 0, 128, 127},
      {4000, 3, 0, 63, 128, 64},  // 0.096 rounds to 0, raised to one row
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // A single colour survives every blend unchanged, so this test looks only at the placement of
    // the image.
    IconRaster raster(c.width, c.height, Pixels(std::size_t(c.width) * c.height, 0xFF336699));
    Pixels canvas = raster.fitTo128();
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        ASSERT_EQ(canvas[y * 128 + x], inside ? 0xFF336699u : 0u) << x << "," << y;
      }
    }
  }
}

TEST(FitTo128, SamplesAtPixelCentres) {
  // Red and blue side by side, enlarged to 128 × 64: column 63 samples at 0.4921875.
  IconRaster pair(2, 1, {0xFFFF0000, 0xFF0000FF});
  Pixels canvas = pair.fitTo128();
  // The image covers rows 32 to 95. Column 0 would sample at -0.492 and column 127 at 1.492; both
  // are held to the nearest pixel, so the ends keep their pure colours.
  EXPECT_EQ(canvas[32 * 128 + 0], 0xFFFF0000u);
  EXPECT_EQ(canvas[32 * 128 + 63], 0xFF81007Eu);
  EXPECT_EQ(canvas[95 * 128 + 64], 0xFF7E0081u);
  EXPECT_EQ(canvas[95 * 128 + 127], 0xFF0000FFu);
  // A lone pixel fills the canvas, alpha included; a transparent one leaves zeros.
  EXPECT_EQ(IconRaster(1, 1, {0x80FF8000}).fitTo128(), Pixels(128 * 128, 0x80FF8000));
  EXPECT_EQ(IconRaster(1, 1, {0x00FF8000}).fitTo128(), Pixels(128 * 128, 0));
  // Reduction takes the 2 × 2 neighbourhood of the sampling point: 256 -> 128
  // samples exactly between two columns.
  Pixels stripes(256 * 256);
  // The width is even, so the parity of the index is the parity of the column. Halfway between 0
  // and 255 is 127.5, which rounds to 0x80.
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 0xFFFFFFFF : 0xFF000000;
  EXPECT_EQ(IconRaster(256, 256, stripes).fitTo128(), Pixels(128 * 128, 0xFF808080));
}

// Walks the chunks after the 8-byte signature. Each has a 4-byte length with the high byte first,
// a 4-byte type, the data and a 4-byte checksum, hence the step of 12 + length. The cast keeps
// bytes above 0x7F from being sign-extended into the length.
std::vector<std::string> chunkTypes(const std::string& png) {
  std::vector<std::string> types;
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[pos + i]);
    types.push_back(png.substr(pos + 4, 4));
    pos += 12 + length;
  }
  return types;
}

TEST(WritePng, Writes128SquareRgbaWithOnlyCriticalChunks) {
  testing::TempDir dir;
  IconRaster source = IconRaster::readPng(iconFixture("rgba8_9x9.png"));
  // Left-over bytes would be parsed as further chunks, and the last type would no longer be IEND.
  testing::writeFile(dir / "icon.png", std::string(100000, 'x'));  // truncated on write
  source.writePng(dir / "icon.png");
  std::string png = testing::readFile(dir / "icon.png");
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  // Width 128, height 128, 8 bits per channel, colour type 6 (RGBA), then zero for compression,
  // filter and interlace. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(png.substr(16, 13), std::string("\0\0\0\x80\0\0\0\x80\x08\x06\0\0\0", 13));
  std::vector<std::string> types = chunkTypes(png);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  IconRaster back = IconRaster::readPng(png);
  EXPECT_EQ(back.width(), 128);
  EXPECT_EQ(back.pixels(), source.fitTo128());
}

TEST(WritePng, FailuresAreIoErrors) {
  IconRaster raster(1, 1, {0xFFFFFFFF});
  try {
    // On Linux this device opens normally and refuses the data with "no space left", so the
    // failure comes from writing and not from opening.
    raster.writePng("/dev/full");
    ADD_FAILURE() << "written";
  } catch (const IoError& e) {
    EXPECT_EQ(messageOrNull(e), "Cannot write PNG icon: No space left on device");
  }
  testing::TempDir dir;
  EXPECT_THROW(raster.writePng(dir / "missing" / "icon.png"), IoError);
  // One pixel for a 2 × 2 raster has to be refused before the target is opened, or an empty file
  // would be left behind.
  EXPECT_THROW(IconRaster(2, 2, {0}).writePng(dir / "icon.png"), ArgumentError);
  EXPECT_FALSE(std::filesystem::exists(dir / "icon.png"));
}

}  // namespace
}  // namespace tidecaster
