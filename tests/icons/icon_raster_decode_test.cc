/*
 * Checks how icon bytes are recognised and decoded, using fixtures and short literals without any
 * network. Results are reduced to a string, either the size or the failure message, so that one
 * comparison covers success and failure. For SVG the expected string comes from running the
 * renderer directly, which ties the decoder to it without fixing its output. Unzipping and the PNG
 * signature check are also called on their own, for limits and damage that a full decode would not
 * tell apart.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "icon_fixtures.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"
#include "svg/svg_renderer.h"

namespace tidecaster {
namespace {

const std::string kUnsupported = "Unsupported favicon format; expected ICO, PNG, or SVG";

// The decoded raster's size, or the failure's message.
std::string outcome(std::string_view bytes, IconRaster (*decoder)(std::string_view) = IconRaster::decode) {
  // Catches IoError only; an exception of another type fails the test that called this.
  try {
    IconRaster raster = decoder(bytes);
    return std::to_string(raster.width()) + "x" + std::to_string(raster.height());
  } catch (const IoError& e) {
    return messageOrNull(e);
  }
}

std::string svgOutcome(std::string_view svg) {
  // The lambda captures nothing, so it converts to the plain function pointer that outcome takes.
  return outcome(svg, [](std::string_view bytes) {
    SvgRenderer::Raster raster = SvgRenderer::render(bytes, 128);
    return IconRaster(raster.width, raster.height, std::move(raster.pixels));
  });
}

TEST(Decode, RecognisesFormatsByLeadingBytes) {
  EXPECT_EQ(outcome(iconFixture("rgba8.png")), "2x2");
  EXPECT_EQ(outcome(iconFixture("bmp24.ico")), "3x2");
  EXPECT_EQ(outcome(iconFixture("cursor.cur")), "16x16");
  EXPECT_EQ(outcome(""), kUnsupported);
  // The length is given because the literal starts with a NUL. An ICO header has six bytes, one
  // more than this.
  EXPECT_EQ(outcome(std::string("\0\0\1\0\0", 5)), kUnsupported);  // too short for an ICO
  EXPECT_EQ(outcome("GIF89a"), kUnsupported);
  EXPECT_EQ(outcome("<html><svg></svg></html>"), kUnsupported);
  // Not recognised once compressed.
  EXPECT_EQ(outcome(iconFixture("rgba8.png.gz")), kUnsupported);
}

TEST(Decode, SvgAndCompressedSvgGoToTheRenderer) {
  const std::string svg = iconFixture("icon.svg");
  EXPECT_EQ(outcome(svg), svgOutcome(svg));
  EXPECT_EQ(outcome(iconFixture("icon.svgz")), svgOutcome(svg));
  // A byte order mark, white space and a tag in capitals come before anything that identifies the
  // SVG.
  const std::string spaced = "\xEF\xBB\xBF \t\r\n<SVG xmlns='http://www.w3.org/2000/svg'/>";
  EXPECT_EQ(outcome(spaced), svgOutcome(spaced));
  // The comparison above would also hold for two equal failures; this one shows that the text was
  // recognised.
  EXPECT_NE(outcome(spaced), kUnsupported);
}

TEST(Gunzip, OutputIsCappedAtFourMebibytes) {
  // Output of exactly the limit still passes.
  EXPECT_EQ(IconRaster::gunzip(iconFixture("svg_at_limit.svgz")).size(), limits::kMaxUnzippedSvgBytes);
  try {
    IconRaster::gunzip(iconFixture("svg_over_limit.svgz"));
    ADD_FAILURE() << "inflated";
  } catch (const IoError& e) {
    EXPECT_EQ(messageOrNull(e), "Compressed SVG is too large");
  }
  EXPECT_EQ(outcome(iconFixture("svg_over_limit.svgz")), "Compressed SVG is too large");
}

TEST(Gunzip, DamagedStreamsFail) {
  const std::string gz = iconFixture("icon.svgz");
  std::string corrupt = gz;
  // A gzip stream ends with four CRC bytes and four length bytes, so the sixth byte from the end
  // belongs to the CRC.
  corrupt[gz.size() - 6] ^= 0x40;  // CRC of the content
  std::string garbage = gz;
  garbage[12] = static_cast<char>(0xFF);  // invalid block type
  for (const std::string& bytes : {gz.substr(0, gz.size() / 2), gz.substr(0, 2), corrupt, garbage}) {
    EXPECT_THROW(IconRaster::gunzip(bytes), IoError);
  }
  // Gzip members placed one after another unzip to their joined contents, so reading must not stop
  // after the first.
  EXPECT_EQ(IconRaster::gunzip(gz + gz), iconFixture("icon.svg") + iconFixture("icon.svg"));
}

TEST(IsPng, LooksAtTheSignatureAtTheOffset) {
  std::string bytes = "xx" + iconFixture("rgba8.png");
  EXPECT_TRUE(IconRaster::isPng(bytes, 2, 8));
  // The last argument is the number of bytes available at the offset, and the signature needs all
  // eight.
  EXPECT_FALSE(IconRaster::isPng(bytes, 2, 7));
  EXPECT_FALSE(IconRaster::isPng(bytes, 0, bytes.size()));
}

}  // namespace
}  // namespace tidecaster
