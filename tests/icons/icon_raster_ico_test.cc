/*
 * Feeds icon fixture files to IconRaster::readIcon and compares the exact pixels, the text written
 * to the error console and the exception message. One table-driven suite covers files that must
 * decode in silence, the other covers broken frames and the lines they leave behind. The directory
 * tests then bound how many entries are accepted and how much work they may cost, and the last
 * tests cover files of common tools and the channel mask rules. Wherever console text is checked,
 * the capture is set up before the decoder runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "icon_fixtures.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using Pixels = std::vector<std::uint32_t>;

// The expected picture: width × height values of 0xAARRGGBB, row by row from the top, so pixel (x,
// y) is at y * width + x.
struct IcoCase {
  const char* file;
  int width;
  int height;
  Pixels pixels;
};

// Lets GoogleTest name a failing case by its file instead of dumping the bytes of the struct. It
// has to stay in the namespace of IcoCase, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const IcoCase& c) { return out << c.file; }

class BitmapFrames : public ::testing::TestWithParam<IcoCase> {};

TEST_P(BitmapFrames, DecodeToExactPixels) {
  const IcoCase& c = GetParam();
  // Must exist before the decode, or the messages of readIcon would escape the check for empty
  // error text below. That check also catches a file which yields the right pixels only after
  // another frame was skipped or failed.
  console::Capture capture;
  IconRaster raster = IconRaster::readIcon(iconFixture(c.file));
  EXPECT_EQ(raster.width(), c.width);
  EXPECT_EQ(raster.height(), c.height);
  EXPECT_EQ(raster.pixels(), c.pixels);
  EXPECT_EQ(capture.errText(), "");
}

constexpr std::uint32_t B = 0xFF000000, W = 0xFFFFFFFF;

// A masked pixel loses only its alpha: the last pixel of bmp1.ico is 0x00FFFFFF, still white
// underneath. Narrow channels are scaled to 0..255 and rounded to nearest: 16 of 31 is 131.6 and
// gives 132, 1 of 31 is 8.2 and gives 8. When every alpha value of a 32-bit frame is zero, the
// mask decides instead, as in bmp32_zero_alpha.ico.
INSTANTIATE_TEST_SUITE_P(
    Depths, BitmapFrames,
    ::testing::Values(
        // Row padding inside a 10-pixel row; the mask clears two corners.
        IcoCase{"bmp1.ico", 10, 2, {0x00000000, W, B, W, B, W, B, W, B, W, W, W, B, B, W, W, B, B, W, 0x00FFFFFF}},
        IcoCase{"bmp4.ico", 3, 2, {0xFF0000FF, 0x00FF0000, 0xFF770088, 0xFF880077, 0xFF1100EE, 0xFF2200DD}},
        IcoCase{"bmp8.ico", 3, 2, {0xFF0A141E, 0xFF828C96, 0xFF46505A, 0xFF646E78, 0xFF28323C, 0x000A141E}},
        // 5-bit channels: 16 -> 132, 31 -> 255, 1 -> 8.
        IcoCase{"bmp16.ico", 2, 2, {0xFF84FF08, W, 0x00000000, 0xFF080000}},
        // 6-bit green 32 -> 130.
        IcoCase{"bmp16_565.ico", 2, 1, {0xFFFF8200, 0xFF84FF84}},
        IcoCase{"bmp24.ico", 3, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC, 0xFFDDEEFF, 0x00000000}},
        // Some alpha present: the mask (all set) is ignored.
        IcoCase{"bmp32.ico", 2, 1, {0x80FF0000, 0x0000FF00}},
        IcoCase{"bmp32_zero_alpha.ico", 2, 1, {0x00FF0000, 0xFF00FF00}},
        // No mask after the pixels of a 32-bit frame: opaque.
        IcoCase{"bmp32_no_mask.ico", 2, 1, {0xFFFF0000, 0xFF00FF00}},
        IcoCase{"bmp32_v5_fields.ico", 2, 1, {0x44332211, 0x00FF00FF}},
        // 4-bit alpha field 8 -> 136.
        IcoCase{"bmp32_alpha_fields.ico", 2, 1, {0x00FFFF00, 0x880000FF}},
        IcoCase{"bmp_core.ico", 3, 1, {0xFF070809, 0x00010203, 0xFF040506}},
        IcoCase{"cursor.cur", 16, 16, Pixels(256, 0xFF123456)},
        // Equal sizes keep directory order.
        IcoCase{"same_size.ico", 32, 32, Pixels(1024, 0xFF0000FF)},
        // 300 × 300 comes before 64 × 200 and 200 × 64, which count as smaller than the icon.
        IcoCase{"order_tall.ico", 300, 300, Pixels(90000, 0xFF0000FF)},
        IcoCase{"order_wide.ico", 300, 300, Pixels(90000, 0xFF0000FF)},
        // Both as large as the icon: 128 × 140 is nearer than 128 × 300, which comes first.
        IcoCase{"order_height.ico", 128, 140, Pixels(128 * 140, 0xFF0000FF)}));

// One broken file: how the whole read ends, and the console lines it must leave, in order and
// without their newlines.
struct FailureCase {
  const char* file;
  const char* result;  // "" when a frame decodes
  std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.file; }

class FrameFailures : public ::testing::TestWithParam<FailureCase> {};

// Each line gets its newline, so the comparison is with the complete console text and one extra or
// missing message fails it. No lines give "".
std::string expectedText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_P(FrameFailures, ReportEachFrameAndGoOn) {
  const FailureCase& c = GetParam();
  console::Capture capture;
  // Stays empty when readIcon returns, which is what the table holds for files with a usable
  // frame. Both outcomes therefore go through the same two checks after the try block.
  std::string result;
  try {
    IconRaster raster = IconRaster::readIcon(iconFixture(c.file));
    EXPECT_EQ(raster.pixels(), Pixels(256, 0xFF00FF00));  // the good 16 × 16 frame
  } catch (const IoError& e) {
    result = messageOrNull(e);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(capture.errText(), expectedText(c.lines));
}

// Starts the line for a frame whose decoding was tried and failed. Frames rejected without a try
// are reported with a "Skipping" line instead.
const std::string kFailed = "Unable to decode icon frame: ";

// An empty result means that a good frame was still found after the reported ones; "Cannot decode
// icon" means that none was left. In order.ico each frame has a different fault, so the order of
// the messages reveals the order of the attempts: sizes from 128 upwards first, then the smaller
// ones from large to small.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameFailures,
    ::testing::Values(
        FailureCase{"bmp24_no_mask.ico", "", {kFailed + "Incomplete bitmap transparency mask"}},
        FailureCase{"bmp_rle.ico", "Cannot decode icon", {kFailed + "Unsupported bitmap icon format"}},
        FailureCase{"bmp4_bad_index.ico", "Cannot decode icon", {kFailed + "Invalid bitmap palette index"}},
        FailureCase{"bmp16_bad_masks.ico", "Cannot decode icon", {kFailed + "Invalid bitmap channel masks"}},
        FailureCase{"bmp52_alpha.ico", "Cannot decode icon", {kFailed + "Incomplete bitmap alpha mask"}},
        FailureCase{"skipped_frames.ico",
                    "",
                    {"Skipping invalid or oversized icon frame", "Skipping invalid or oversized icon frame",
                     "Skipping invalid PNG icon frame", "Skipping unsupported bitmap icon frame",
                     "Skipping invalid icon frame"}},
        FailureCase{"short_entry.ico", "", {"Skipping invalid icon frame"}},
        // Tried in the order 128, 256, 48, 32, 16.
        FailureCase{"order.ico",
                    "Cannot decode icon",
                    {kFailed + "Unsupported bitmap icon format", kFailed + "Invalid bitmap channel masks",
                     kFailed + "Incomplete bitmap transparency mask", kFailed + "Invalid bitmap palette index",
                     kFailed + "Incomplete bitmap pixels"}}));

// Undoes expectedText: "a\nb\n" gives two lines and an empty text none. Text after the last
// newline is dropped, so a message without its newline would show up as a missing line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(IcoDirectory, CountOutsideOneTo256OrCutDirectoryIsRefused) {
  std::string one = iconFixture("cursor.cur");
  std::string zero = one, many = one;
  // Bytes 4 and 5 hold the image count, low byte first. Only the low byte is cleared here, which
  // makes zero because the fixture's count is below 256.
  zero[4] = 0;
  // The smallest count that must be refused. With a limit of 256, as in the test name, it is 257
  // or 0x0101, and both count bytes become 1.
  constexpr int kOver = limits::kMaxIconFrames + 1;
  many[4] = static_cast<char>(kOver & 0xFF), many[5] = static_cast<char>(kOver >> 8);
  // The header takes 6 bytes and a directory entry 16. Of the 22 bytes that one entry needs, 21
  // cut the entry by a single byte, and 5 cut the header itself.
  for (const std::string& bytes : {zero, many, one.substr(0, 21), one.substr(0, 5)}) {
    try {
      IconRaster::readIcon(bytes);
      ADD_FAILURE() << "decoded";
    } catch (const IoError& e) {
      EXPECT_EQ(messageOrNull(e), "Invalid icon image count");
    }
  }
}

// The 64 entries are more than the number of decodes allowed per file. If each repeat counted as a
// new attempt, the later lines would speak of the decoding limit; 64 equal lines show that the
// first result is reused while every entry is still reported.
TEST(IcoDirectory, OneFrameNamedManyTimesIsDecodedOnce) {
  console::Capture capture;
  EXPECT_THROW(IconRaster::readIcon(iconFixture("costly_repeated.ico")), IoError);
  std::vector<std::string> lines = linesOf(capture.errText());
  // Has to be an ASSERT, because lines[0] is read next and would not exist after an empty capture.
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_TRUE(lines[0].starts_with(kFailed + "Invalid PNG icon: ")) << lines[0];
  for (const std::string& line : lines) EXPECT_EQ(line, lines[0]);
}

TEST(IcoDirectory, DecodingWorkPerFileIsBounded) {
  // 64 entries of different lengths over one 4000 × 4000 frame that fails late.
  console::Capture capture;
  EXPECT_THROW(IconRaster::readIcon(iconFixture("costly_lengths.ico")), IoError);
  std::vector<std::string> lines = linesOf(capture.errText());
  ASSERT_EQ(lines.size(), 64u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Four attempts at 16 million pixels each use 64 million pixels of work, and the fifth is
    // refused before it starts. Refused entries still get a line, which keeps the total at 64.
    if (i < 4) {
      EXPECT_TRUE(lines[i].starts_with(kFailed + "Invalid PNG icon: ")) << lines[i];
    } else {
      EXPECT_EQ(lines[i], "Skipping icon frame over the decoding limit");
    }
  }
}

TEST(IcoDirectory, AtMost32FramesAreDecoded) {
  console::Capture capture;
  EXPECT_THROW(IconRaster::readIcon(iconFixture("many_attempts.ico")), IoError);
  std::vector<std::string> lines = linesOf(capture.errText());
  ASSERT_EQ(lines.size(), 40u);
  // Zero-based index of the last permitted attempt. With 32 attempts, lines[31] is still a
  // decoding failure and lines[32] is the first refusal.
  constexpr std::size_t kLast = limits::kMaxIconFrameDecodes - 1;
  EXPECT_TRUE(lines[kLast].starts_with(kFailed + "Invalid PNG icon: ")) << lines[kLast];
  EXPECT_EQ(lines[kLast + 1], "Skipping icon frame over the decoding limit");
  EXPECT_EQ(lines[39], "Skipping icon frame over the decoding limit");
}

TEST(IcoTools, FilesOfCommonToolsDecode) {
  console::Capture capture;
  // ImageMagick: 32-bit bitmap frames of 16, 32 and 48; the 48 one is used.
  IconRaster magick = IconRaster::readIcon(iconFixture("magick.ico"));
  // The same picture as a separate PNG, so the bitmap path is checked against the PNG path rather
  // than against a typed table.
  IconRaster source = IconRaster::readPng(iconFixture("magick_frame48.png"));
  EXPECT_EQ(magick.width(), 48);
  EXPECT_EQ(magick.pixels(), source.pixels());
  // Pillow: PNG frames of 32 and 64; the 64 one is used.
  IconRaster pillow = IconRaster::readIcon(iconFixture("pillow.ico"));
  ASSERT_EQ(pillow.width(), 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // Alpha falls and red rises with x, green rises with y, and blue is constant, so a swapped
      // channel or a transposed picture shows. Pixel (1, 2) is 254, 4, 8, 99, or 0xFE040863.
      EXPECT_EQ(pillow.pixels()[y * 64 + x], (255 - x) << 24 | x * 4 << 16 | y * 4 << 8 | 99);
    }
  }
  EXPECT_EQ(capture.errText(), "");
}

// Red, green and blue must each be a non-empty, unbroken run of bits; alpha may be empty, but
// otherwise obeys the same rule. No two masks may share a bit, and none may reach past the pixel's
// bit count: with 16 bits, alpha 0x8000 is the highest bit allowed and 0x18000 goes one too far.
TEST(BitmapMasks, ValidMasks) {
  struct Case {
    std::uint32_t r, g, b, a;
    int bits;
    bool valid;
  } cases[] = {
      {0x7C00, 0x03E0, 0x001F, 0, 16, true},
      {0xF800, 0x07E0, 0x001F, 0, 16, true},
      {0x0001F000, 0x07E0, 0x001F, 0, 16, false},  // a bit above bit 15
      {0xFF000000, 0xFF0000, 0xFF00, 0xFF, 32, true},
      {0xFF0000, 0xFF00, 0xFF, 0xFF000000, 32, true},
      {0, 0xFF00, 0xFF, 0, 32, false},          // empty red
      {0xF0F000, 0xFF00, 0xFF, 0, 32, false},   // red not contiguous, overlaps green
      {0xFF0000, 0x0F00, 0xF0, 0xF00F0000, 32, false},  // alpha not contiguous, overlaps red
      {0xFF0000, 0xFF00, 0xFF, 0x01000000, 32, true},
      {0xFF0000, 0xFF00, 0x1FF, 0, 32, false},  // blue overlaps green
      {0x7C00, 0x03E0, 0x001F, 0x8000, 16, true},
      {0x7C00, 0x03E0, 0x001F, 0x18000, 16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IconRaster::validMasks(c.r, c.g, c.b, c.a, c.bits), c.valid)
        << std::hex << c.r << " " << c.g << " " << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace tidecaster
