// PNG decoding through libpng's low-level reader into ARGB pixels, with the
// integer sample scaling of the icon pipeline (no colour management).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "core/error.h"
#include "icons/byte_order.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using byte_order::be32;

// The decoders' size limits in the unsigned types of libpng and of the header.
constexpr auto kMaxSide = static_cast<std::uint32_t>(limits::kMaxIconSidePixels);
constexpr auto kMaxPixels = static_cast<std::uint64_t>(limits::kMaxIconPixels);
constexpr std::uint32_t kIdat = 0x49444154;
constexpr std::uint32_t kIend = 0x49454E44;
constexpr std::uint32_t kPlte = 0x504C5445;
constexpr std::uint32_t kTrns = 0x74524E53;
constexpr std::uint32_t kIhdr = 0x49484452;

// ---- libpng glue: plain C-style code only. libpng reports errors by longjmp,
// so nothing between a setjmp here and libpng may own a C++ object with a
// destructor.

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  char message[256];
  bool readingRows;
  png_uint_32 height;
  bool interlaced;
  // Compressed image data that libpng read after the last row. A valid stream
  // has only a few bytes left there; more is data that would only be
  // inflated and thrown away, up to a thousandfold of its size, so reading
  // stops past limits::kMaxPngTrailingBytes and the complete image is kept.
  std::size_t trailingData;
  bool stoppedAfterImage;
};

struct PngInfo {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  int interlace;
  int paletteSize;
  png_color palette[PNG_MAX_PALETTE_LENGTH];
  bool hasTransparentColor;
  png_color_16 transparentColor;
  std::size_t rowBytes;
};

void onPngError(png_structp png, png_const_charp text) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  if (text) {
    std::strncpy(source->message, text, sizeof source->message - 1);
    source->message[sizeof source->message - 1] = '\0';
  }
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Whether libpng has produced every row. It counts rows and passes as it goes;
// past the last row it sits at row height (or pass 7 when interlaced).
bool allRowsRead(png_structp png, const PngSource* source) {
  if (source->interlaced) return png_get_current_pass_number(png) >= PNG_INTERLACE_ADAM7_PASSES;
  return png_get_current_row_number(png) >= source->height;
}

void onPngRead(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Counted before the end of the input is looked at: data past the limit is
  // never read, so a file cut inside it still holds a complete image.
  if (source->readingRows && png_get_io_chunk_type(png) == kIdat &&
      (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA && allRowsRead(png, source)) {
    source->trailingData += count;
    if (source->trailingData > limits::kMaxPngTrailingBytes) {
      source->stoppedAfterImage = true;
      png_error(png, "Too much image data after the last row");
    }
  }
  if (count > source->size - source->pos) png_error(png, "Unexpected end of PNG data");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

bool pngStart(png_structp png, png_infop info, PngSource* source, PngInfo* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  static const png_byte kSkipped[] = "iCCP\0zTXt\0iTXt";
  png_set_read_fn(png, source, onPngRead);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, source->size);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 3);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &out->interlace,
               nullptr, nullptr);
  png_colorp palette = nullptr;
  int paletteSize = 0;
  if (png_get_PLTE(png, info, &palette, &paletteSize) & PNG_INFO_PLTE) {
    out->paletteSize = paletteSize;
    std::memcpy(out->palette, palette, sizeof(png_color) * static_cast<std::size_t>(paletteSize));
  }
  png_color_16p color = nullptr;
  if ((png_get_tRNS(png, info, nullptr, nullptr, &color) & PNG_INFO_tRNS) && color) {
    out->hasTransparentColor = true;
    out->transparentColor = *color;
  }
  if (out->bitDepth < 8) png_set_packing(png);
  png_read_update_info(png, info);
  out->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool pngReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool pngFinish(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

// ---- C++ side.

class PngReader {
 public:
  explicit PngReader(PngSource* source) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, onPngError, onPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

[[noreturn]] void failReader(const PngSource& source) {
  throw IoError(std::string("Invalid PNG icon: ") + (source.message[0] ? source.message : "null"));
}

// What a walk over the chunks before the first IDAT finds; libpng rejects a
// missing PLTE with its own text and drops a tRNS longer than the palette.
struct ChunkWalk {
  std::optional<std::size_t> idatOffset;
  bool hasPalette = false;
  std::string_view paletteAlpha;
};

ChunkWalk walkChunks(std::string_view bytes) {
  ChunkWalk walk;
  std::size_t pos = 8;
  bool trnsSeen = false;
  while (bytes.size() - pos >= 12) {
    std::uint32_t length = be32(bytes, pos);
    std::uint32_t type = be32(bytes, pos + 4);
    if (length > 0x7FFFFFFF) break;
    if (type == kIdat) {
      walk.idatOffset = pos;
      break;
    }
    if (std::uint64_t{length} + 12 > bytes.size() - pos || type == kIend) break;
    std::string_view data = bytes.substr(pos + 8, length);
    if (type == kPlte) walk.hasPalette = true;
    if (type == kTrns && walk.hasPalette && !trnsSeen) {
      trnsSeen = true;
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + pos + 4), length + 4);
      if (crc == be32(bytes, pos + 8 + length)) walk.paletteAlpha = data;
    }
    pos += std::size_t{length} + 12;
  }
  return walk;
}

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// Turns rows of unpacked samples into pixels.
class RowConverter {
 public:
  RowConverter(const PngInfo& info, const ChunkWalk& walk) : info_(info) {
    const std::uint32_t max = (1u << info.bitDepth) - 1;
    if (info.bitDepth <= 8) {
      for (std::uint32_t v = 0; v <= max; ++v) scaled_[v] = static_cast<unsigned char>(v * 255 / max);
    }
    alphaCount_ = std::min<std::size_t>(walk.paletteAlpha.size(), PNG_MAX_PALETTE_LENGTH);
    for (std::size_t i = 0; i < alphaCount_; ++i) alphas_[i] = static_cast<unsigned char>(walk.paletteAlpha[i]);
  }

  std::size_t channels() const {
    switch (info_.colorType) {
      case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
      case PNG_COLOR_TYPE_RGB: return 3;
      case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
      default: return 1;
    }
  }

  // Converts count pixels of row into out[0], out[step], out[2 * step], ...
  void convert(const png_byte* row, std::uint32_t count, std::uint32_t* out, std::uint32_t step) const {
    const png_color_16& clear = info_.transparentColor;
    const bool keyed = info_.hasTransparentColor;
    for (std::uint32_t x = 0; x < count; ++x, out += step) {
      switch (info_.colorType) {
        case PNG_COLOR_TYPE_GRAY: {
          std::uint32_t s = sample(row, x);
          std::uint32_t grey = scale(s);
          *out = argb(keyed && s == clear.gray ? 0 : 255, grey, grey, grey);
          break;
        }
        case PNG_COLOR_TYPE_RGB: {
          std::uint32_t r = sample(row, 3 * x), g = sample(row, 3 * x + 1), b = sample(row, 3 * x + 2);
          bool transparent = keyed && r == clear.red && g == clear.green && b == clear.blue;
          *out = argb(transparent ? 0 : 255, scale(r), scale(g), scale(b));
          break;
        }
        case PNG_COLOR_TYPE_PALETTE: {
          std::uint32_t index = row[x];
          if (index >= static_cast<std::uint32_t>(info_.paletteSize)) throw IoError("Invalid PNG palette index");
          const png_color& c = info_.palette[index];
          *out = argb(index < alphaCount_ ? alphas_[index] : 255, c.red, c.green, c.blue);
          break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
          std::uint32_t grey = scale(sample(row, 2 * x));
          *out = argb(scale(sample(row, 2 * x + 1)), grey, grey, grey);
          break;
        }
        default:
          *out = argb(scale(sample(row, 4 * x + 3)), scale(sample(row, 4 * x)), scale(sample(row, 4 * x + 1)),
                      scale(sample(row, 4 * x + 2)));
      }
    }
  }

 private:
  std::uint32_t sample(const png_byte* row, std::size_t index) const {
    if (info_.bitDepth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
    return row[index];
  }
  // v × 255 / (2^depth − 1), remainder dropped.
  std::uint32_t scale(std::uint32_t v) const { return info_.bitDepth == 16 ? v * 255 / 65535 : scaled_[v]; }

  const PngInfo& info_;
  std::array<unsigned char, 256> scaled_{};
  std::size_t alphaCount_;
  std::array<unsigned char, PNG_MAX_PALETTE_LENGTH> alphas_{};
};

// One Adam7 pass, or the whole image when not interlaced.
struct Pass {
  std::uint32_t firstRow, rowStep, rows, firstColumn, columnStep, columns;
};

std::vector<Pass> passesOf(const PngInfo& info) {
  if (info.interlace == PNG_INTERLACE_NONE) return {Pass{0, 1, info.height, 0, 1, info.width}};
  std::vector<Pass> passes;
  for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; ++p) {
    Pass pass{static_cast<std::uint32_t>(PNG_PASS_START_ROW(p)), 1u << PNG_PASS_ROW_SHIFT(p),
              PNG_PASS_ROWS(info.height, p), static_cast<std::uint32_t>(PNG_PASS_START_COL(p)),
              1u << PNG_PASS_COL_SHIFT(p), PNG_PASS_COLS(info.width, p)};
    // libpng skips passes that are empty in either direction.
    if (pass.rows > 0 && pass.columns > 0) passes.push_back(pass);
  }
  return passes;
}

}  // namespace

IconRaster IconRaster::readPng(std::string_view bytes) {
  if (bytes.size() < 24) throw IoError("Incomplete PNG header");
  std::uint32_t width = be32(bytes, 16);
  std::uint32_t height = be32(bytes, 20);
  if (be32(bytes, 8) != 13 || be32(bytes, 12) != kIhdr || width < 1 || width > kMaxSide || height < 1 ||
      height > kMaxSide || std::uint64_t{width} * height > kMaxPixels) {
    throw IoError("PNG dimensions are invalid or too large");
  }
  ChunkWalk walk = walkChunks(bytes);
  bool paletteMissing = bytes.size() > 25 && bytes[25] == PNG_COLOR_TYPE_PALETTE && walk.idatOffset &&
                        !walk.hasPalette;

  PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}, false, 0, false, 0,
                   false};
  PngReader reader(&source);
  if (!reader.png() || !reader.info()) failReader(source);
  PngInfo info{};
  if (!pngStart(reader.png(), reader.info(), &source, &info)) {
    // libpng stops at the first IDAT when PLTE is missing; earlier faults keep its text.
    if (paletteMissing && source.pos == *walk.idatOffset + 8) throw IoError("Invalid PNG palette index");
    failReader(source);
  }
  if (info.colorType == PNG_COLOR_TYPE_PALETTE && info.paletteSize == 0) {
    throw IoError("Invalid PNG palette index");
  }

  source.readingRows = true;
  source.height = info.height;
  source.interlaced = info.interlace != PNG_INTERLACE_NONE;

  RowConverter converter(info, walk);
  std::vector<std::uint32_t> pixels(std::size_t{info.width} * info.height);
  std::vector<png_byte> row(info.rowBytes);
  const std::vector<Pass> passes = passesOf(info);
  for (const Pass& pass : passes) {
    if (pass.columns * converter.channels() * (info.bitDepth == 16 ? 2 : 1) > row.size()) failReader(source);
    for (std::uint32_t r = 0; r < pass.rows; ++r) {
      // Stopped after the last row: that row is complete and the rest is skipped.
      bool lastRow = &pass == &passes.back() && r + 1 == pass.rows;
      if (!pngReadRow(reader.png(), row.data()) && !(lastRow && source.stoppedAfterImage)) failReader(source);
      std::uint32_t* out = pixels.data() + std::size_t{pass.firstRow + r * pass.rowStep} * info.width;
      converter.convert(row.data(), pass.columns, out + pass.firstColumn, pass.columnStep);
    }
  }
  // Reading to the end may stop on trailing image data too; that is no fault.
  if (!source.stoppedAfterImage && !pngFinish(reader.png()) && !source.stoppedAfterImage) {
    failReader(source);
  }
  return IconRaster(static_cast<std::int32_t>(info.width), static_cast<std::int32_t>(info.height),
                    std::move(pixels));
}

}  // namespace tidecaster
