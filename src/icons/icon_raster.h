// A decoded icon image: width × height pixels as 0xAARRGGBB (not premultiplied),
// rows top to bottom, with the decoders of every icon format and the cached
// 128 × 128 PNG output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidecaster {

class IconRaster {
 public:
  // One usable entry of an ICO/CUR directory.
  struct Frame {
    std::uint32_t offset = 0;  // start of the frame data in the file
    std::uint32_t length = 0;  // its size in bytes
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool png = false;
  };

  // Checks nothing: the decoders guarantee width × height pixels.
  IconRaster(std::int32_t width, std::int32_t height, std::vector<std::uint32_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // Pixel (x, y) is pixels()[y * width() + x].
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }

  // Decodes the bytes of one icon candidate (PNG, ICO/CUR, SVG or gzip-compressed
  // SVG); fails with IoError.
  static IconRaster decode(std::string_view bytes);
  // Whether the length bytes at offset (length ≥ 8 required) start with the PNG
  // signature. The caller guarantees that 8 bytes at offset lie inside bytes.
  static bool isPng(std::string_view bytes, std::size_t offset, std::size_t length);
  // Inflates gzip data of at most limits::kMaxUnzippedSvgBytes of output.
  static std::string gunzip(std::string_view bytes);
  // Decodes one PNG image starting with its signature.
  static IconRaster readPng(std::string_view bytes);

  // Decodes an ICO or CUR file: the best-suited frame that decodes.
  static IconRaster readIcon(std::string_view bytes);
  // Decodes one bitmap frame (frame.png false) of an ICO/CUR file.
  static IconRaster readBitmap(std::string_view bytes, const Frame& frame);
  // Whether bit-field channel masks are usable at bitsPerPixel.
  static bool validMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                         std::uint32_t alpha, int bitsPerPixel);

  // Writes the raster fitted into 128 × 128, centred, as an 8-bit RGBA PNG file
  // (created or truncated); fails with IoError.
  void writePng(const std::filesystem::path& path) const;
  // The 128 × 128 canvas that writePng encodes.
  std::vector<std::uint32_t> fitTo128() const;
  // Alpha-weighted bilinear blend of the four pixels around a sampling point.
  static std::uint32_t interpolate(std::uint32_t topLeft, std::uint32_t topRight,
                                   std::uint32_t bottomLeft, std::uint32_t bottomRight,
                                   double fx, double fy);

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace tidecaster
