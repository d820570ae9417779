/*
 * Checks IconRaster::readPng against exact pixels for the PNG colour types and bit depths, with
 * and without interlacing. The later tests cover the edges: the largest picture allowed, data
 * behind the last row, headers refused before the PNG reader sees them, and the wording of each
 * kind of error. Small valid files come from a table, while most broken ones are made here by
 * cutting or altering a good fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "icon_fixtures.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using Pixels = std::vector<std::uint32_t>;

// Pixels are 0xAARRGGBB, row by row from the top, with alpha not multiplied into the colour.
struct PngCase {
  const char* file;
  int width;
  int height;
  Pixels pixels;
};

std::ostream& operator<<(std::ostream& out, const PngCase& c) { return out << c.file; }

class PngSamples : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngSamples, DecodeToExactPixels) {
  const PngCase& c = GetParam();
  IconRaster raster = IconRaster::readPng(iconFixture(c.file));
  EXPECT_EQ(raster.width(), c.width);
  EXPECT_EQ(raster.height(), c.height);
  EXPECT_EQ(raster.pixels(), c.pixels);
}

constexpr std::uint32_t B = 0xFF000000, W = 0xFFFFFFFF;

// Samples below 8 bits are stretched to the full range: 1 of 3 becomes 0x55, and 9 of 15 becomes
// 0x99. 16-bit samples are scaled and cut, not rounded: 32768 × 255 / 65535 is 127.5 and gives
// 127. The transparent colour is compared with the sample as stored, before scaling, and a match
// clears only the alpha, as in 0x00AAAAAA.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngSamples,
    ::testing::Values(
        PngCase{"grey1.png", 10, 1, {B, W, B, W, W, B, B, W, W, W}},
        PngCase{"grey2_trns.png", 5, 1, {B, 0xFF555555, 0x00AAAAAA, W, 0x00AAAAAA}},
        PngCase{"grey4.png", 3, 1, {B, 0xFF999999, W}},
        PngCase{"grey8_trns.png", 4, 1, {B, 0x00070707, 0xFF808080, W}},
        // 32768 -> 127, 257 -> 1; 256 is the transparent grey though it scales to 0.
        PngCase{"grey16_trns.png", 4, 1, {0xFF7F7F7F, W, 0xFF010101, 0x00000000}},
        PngCase{"rgb8_trns.png", 3, 1, {0x000A141E, 0xFF0A141F, 0xFFFF0080}},
        // Differs from the transparent colour only below the top 8 bits: opaque.
        PngCase{"rgb16_trns.png", 3, 1, {0x0012569A, 0xFF12569A, 0xFFFF007F}},
        // tRNS shorter than the palette: the remaining entries are opaque.
        PngCase{"palette1.png", 9, 1,
                {0x80FF0000, 0xFF0000FF, 0x80FF0000, 0xFF0000FF, 0x80FF0000, 0xFF0000FF, 0x80FF0000,
                 0xFF0000FF, 0xFF0000FF}},
        PngCase{"palette2.png", 4, 1, {0xFFFAFBFC, 0xFF070809, 0xFF040506, 0xFF010203}},
        PngCase{"palette4.png", 3, 1, {0xFFF00F0F, 0x0000FF00, 0x46708F07}},
        // tRNS longer than the palette still applies to the entries there are.
        PngCase{"palette_long_trns.png", 2, 1, {0x0A090909, 0x14080808}},
        PngCase{"grey_alpha8.png", 2, 1, {0x00646464, 0xFFC8C8C8}},
        PngCase{"grey_alpha16.png", 2, 1, {0xFF7F7F7F, 0x7FFFFFFF}},
        PngCase{"rgba8.png", 2, 2, {0x04010203, 0xFCFFFEFD, 0x00000000, 0xFF804020}},
        PngCase{"rgba16.png", 2, 1, {0xFFFF7F01, 0x7F00FF00}},
        // Written by Pillow: 2-bit palette with a one-entry tRNS.
        PngCase{"pillow_palette.png", 4, 2,
                {0x00000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                 0x00000000}},
        // gAMA, cHRM, sRGB and sBIT change nothing; iCCP, zTXt and iTXt bombs are skipped.
        PngCase{"ancillary.png", 2, 1, {0x280A141E, 0x50323C46}},
        PngCase{"rgb16_1x1_interlaced.png", 1, 1, {0xFFFF7F00}},
        PngCase{"grey8_2x3_interlaced.png", 2, 3,
                {0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404, 0xFF050505, 0xFF060606}}));

// The expected 9 × 9 picture in the order of pixels(), computed from the shared formula instead of
// being read from a file.
Pixels picture9() {
  Pixels pixels;
  for (std::uint32_t y = 0; y < 9; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) pixels.push_back(formula9(x, y));
  }
  return pixels;
}

// The plain and the interlaced files hold one picture, so a pixel that an interlace pass puts in
// the wrong place differs from the formula.
TEST(PngInterlace, AllPassesLandInPlace) {
  for (const char* file : {"rgba8_9x9.png", "rgba8_9x9_interlaced.png", "magick_rgba16_interlaced.png"}) {
    SCOPED_TRACE(file);
    IconRaster raster = IconRaster::readPng(iconFixture(file));
    ASSERT_EQ(raster.width(), 9);
    EXPECT_EQ(raster.pixels(), picture9());
  }
}

// Interlace passes make rows narrower than a byte: the first pass takes every eighth column, which
// is 2 pixels of the 11 and only 1 of the 5. Some passes are empty too, since the third starts at
// row 4 and the second picture has 3 rows. Unused bits at the end of such a row must not become
// pixels.
TEST(PngInterlace, SubByteSamplesInShortPassRows) {
  IconRaster bits = IconRaster::readPng(iconFixture("grey1_11x7_interlaced.png"));
  IconRaster quads = IconRaster::readPng(iconFixture("palette2_5x3_interlaced.png"));
  // The expected colours by palette index, with different alpha values so that a mix-up of entries
  // shows. At x = 3, y = 1 the index is (3 + 2) % 4 = 1, or 0x63001400.
  const std::uint32_t palette[] = {0x000A0000, 0x63001400, 0xFF00001E, 0xFF282828};
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(bits.pixels()[y * 11 + x], (x * 3 + y * 5) % 2 ? W : B) << x << "," << y;
    }
  }
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(quads.pixels()[y * 5 + x], palette[(x + 2 * y) % 4]) << x << "," << y;
  }
}

// 4000 × 4000 is exactly kMaxIconPixels, so the limit itself is still allowed. Reading the last
// pixel shows that the rows were filled to the end.
TEST(PngLimits, LargestAllowedPictureDecodes) {
  IconRaster raster = IconRaster::readPng(iconFixture("grey1_4000x4000.png"));
  EXPECT_EQ(raster.width(), 4000);
  EXPECT_EQ(raster.height(), 4000);
  EXPECT_EQ(raster.pixels().size(), static_cast<std::size_t>(limits::kMaxIconPixels));
  EXPECT_EQ(raster.pixels().back(), B);
}

TEST(PngLimits, ImageDataAfterTheLastRowIsNotInflated) {
  // 24 MiB of compressed zeros follow the last row (of an interlaced image:
  // of its last pass): reading stops there, so a file cut halfway through
  // them decodes as well.
  for (auto [file, pixels] : {std::pair{"trailing_data.png", 1}, std::pair{"trailing_data_interlaced.png", 9}}) {
    const std::string whole = iconFixture(file);
    // The half file has lost its closing chunk as well, so the decoder must not insist on one once
    // it has all rows.
    for (std::size_t size : {whole.size(), whole.size() / 2}) {
      IconRaster raster = IconRaster::readPng(whole.substr(0, size));
      EXPECT_EQ(raster.pixels(), Pixels(pixels, 0xFF7F7F7F)) << file << " " << size;
    }
  }
}

// Builds the start of a PNG: signature, chunk length, type, width and height, 24 bytes in all,
// followed by 40 zeros. The second number in the loop only reserves the four bytes at offset 12,
// which the type then replaces. The checksum is left zero, so the PNG reader itself would not
// accept the result.
std::string header(std::uint32_t length, const char* type, std::uint32_t width, std::uint32_t height) {
  std::string bytes = "\x89PNG\r\n\x1A\n";
  for (std::uint32_t v : {length, 0u, width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
  }
  bytes.replace(12, 4, type);
  return bytes + std::string(40, '\0');
}

// Turns the outcome into text for comparison. Only IoError is caught; another exception type
// escapes and fails the test.
std::string errorOf(std::string_view bytes) {
  try {
    IconRaster::readPng(bytes);
  } catch (const IoError& e) {
    return messageOrNull(e);
  }
  return "decoded";
}

TEST(PngLimits, HeaderChecksRunBeforeTheReader) {
  // Width and height end at byte 24, so 23 bytes are one too few to check them.
  EXPECT_EQ(errorOf(iconFixture("rgba8.png").substr(0, 23)), "Incomplete PNG header");
  constexpr auto kSide = static_cast<std::uint32_t>(limits::kMaxIconSidePixels);
  // In turn: both sides allowed but too many pixels together, one side too long, a zero width, a
  // width that would be negative as a signed number, a wrong header length and a wrong chunk type.
  // All share one message, and its lack of the "Invalid PNG icon: " prefix shows that the reader
  // was not reached.
  for (const std::string& bytes : {header(13, "IHDR", kSide, kSide), header(13, "IHDR", 1, kSide + 1),
                                   header(13, "IHDR", 0, 1), header(13, "IHDR", 0xFFFFFFFF, 1),
                                   header(12, "IHDR", 1, 1), header(13, "IHDX", 1, 1)}) {
    EXPECT_EQ(errorOf(bytes), "PNG dimensions are invalid or too large");
  }
}

// An index past the end of the palette and a missing palette give the same text, without the
// prefix that reader errors carry.
TEST(PngErrors, PaletteFaultsHaveTheirOwnMessage) {
  EXPECT_EQ(errorOf(iconFixture("palette8_bad_index.png")), "Invalid PNG palette index");
  EXPECT_EQ(errorOf(iconFixture("palette_no_plte.png")), "Invalid PNG palette index");
}

TEST(PngErrors, ReaderFaultsCarryTheReadersText) {
  std::string png = iconFixture("rgba8_9x9.png");
  std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // Keeps the chunk type and 16 bytes after it, so the file ends inside the compressed data or
  // right behind it.
  std::string cut = png.substr(0, idat + 20);
  std::string badCrc = png;
  // The data begins 4 bytes after the type, so this alters its seventh byte while the stored
  // checksum stays the same.
  badCrc[idat + 10] ^= 0x55;
  std::string badIhdr = png;
  // Size, length and type remain valid, so this header passes the early checks and is refused by
  // the reader.
  badIhdr[24] = 3;  // bit depth 3
  for (const std::string& bytes : {cut, badCrc, badIhdr}) {
    std::string message = errorOf(bytes);
    EXPECT_TRUE(message.starts_with("Invalid PNG icon: ")) << message;
    // The prefix alone is not enough: the reader's own explanation has to follow it.
    EXPECT_GT(message.size(), std::string("Invalid PNG icon: ").size());
  }
}

}  // namespace
}  // namespace tidecaster
