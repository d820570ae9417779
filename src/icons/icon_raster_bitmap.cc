// Bitmap frames of ICO/CUR files: a device-independent bitmap without file
// header, its colour table or channel masks, and the 1-bit transparency mask.
#include <bit>

#include "core/error.h"
#include "icons/byte_order.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using byte_order::byteAt;
using byte_order::le16;
using byte_order::le32;

// Bits each channel occupies in a 16- or 32-bit pixel value. An alpha mask of zero means the
// pixels carry no opacity, and the 1-bit transparency mask decides instead.
struct Masks {
  std::uint32_t red, green, blue, alpha;
};

// Moves the lowest set bit to bit 0; a single run is then 2^n − 1 and shares no bit with its
// successor. 0x7C00 becomes 0x1F, and 0x1F & 0x20 is 0; 0x5 & 0x6 is 4, so a gap fails. Callers
// must rule out a zero mask first, because its shift count would be the full 32 bits.
bool contiguous(std::uint32_t mask) {
  std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

// The channel scaled to 0..255, nearest integer with halves upward.
std::uint32_t component(std::uint32_t value, std::uint32_t mask) {
  // The mask must not be zero, or the division below has a zero divisor. For a five-bit channel
  // holding 16, (16 × 255 + 15) / 31 gives 132. The 64-bit types keep v × 255 from overflowing
  // under a wide mask.
  int shift = std::countr_zero(mask);
  std::uint64_t max = mask >> shift;
  std::uint64_t v = (value & mask) >> shift;
  return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
}

// The header fields that decide how the frame is read.
struct BitmapHeader {
  std::uint32_t size, bitsPerPixel, planes, compression, coloursUsed;
};

// The 12-byte header has 16-bit width and height, so its later fields sit four bytes earlier, and
// it leaves compression and coloursUsed at 0. The other branch reads up to byte 36, which
// frameInside covers by accepting no other size below 40.
BitmapHeader readHeader(std::string_view bytes, std::size_t start) {
  BitmapHeader h{le32(bytes, start), 0, 0, 0, 0};
  if (h.size == 12) {
    h.planes = le16(bytes, start + 8);
    h.bitsPerPixel = le16(bytes, start + 10);
  } else {
    h.planes = le16(bytes, start + 12);
    h.bitsPerPixel = le16(bytes, start + 14);
    h.compression = le32(bytes, start + 16);
    h.coloursUsed = le32(bytes, start + 32);
  }
  return h;
}

bool supported(const BitmapHeader& h) {
  bool depth = h.bitsPerPixel == 1 || h.bitsPerPixel == 4 || h.bitsPerPixel == 8 || h.bitsPerPixel == 16 ||
               h.bitsPerPixel == 24 || h.bitsPerPixel == 32;
  // Only uncompressed pixels (0) and channel masks (3, and 6 with alpha) pass, so the pixel loop
  // can compute the address of each row directly.
  bool compression = h.compression == 0 || h.compression == 3 || h.compression == 6;
  return h.planes == 1 && depth && compression && h.coloursUsed <= 256;
}

bool frameInside(std::string_view bytes, const IconRaster::Frame& frame) {
  // The sum is taken in 64 bits so that it cannot wrap. This test must come before the header size
  // is read; 16 bytes also cover each field readHeader takes from a 12-byte header.
  if (std::uint64_t{frame.offset} + frame.length > bytes.size() || frame.length < 16) return false;
  std::uint32_t header = le32(bytes, frame.offset);
  bool known = header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
  return known && header <= frame.length && frame.width >= 1 && frame.width <= limits::kMaxIconSidePixels &&
         frame.height >= 1 && frame.height <= limits::kMaxIconSidePixels &&
         std::int64_t{frame.width} * frame.height <= limits::kMaxIconPixels;
}

}  // namespace

// Each colour needs a non-empty, unbroken run of bits that overlaps no other channel and fits the
// pixel. Alpha may be absent, but is otherwise held to the same rules.
bool IconRaster::validMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                            int bitsPerPixel) {
  for (std::uint32_t mask : {red, green, blue}) {
    if (mask == 0 || !contiguous(mask)) return false;
  }
  if ((red & green) || (red & blue) || (green & blue) || (alpha & (red | green | blue))) return false;
  // At 32 bits every mask fits, and shifting a 32-bit one by 32 would be undefined. For 16 bits
  // the allowed range is 0xFFFF.
  if (bitsPerPixel < 32) {
    std::uint32_t allowed = (std::uint32_t{1} << bitsPerPixel) - 1;
    if ((red | green | blue | alpha) & ~allowed) return false;
  }
  return alpha == 0 || contiguous(alpha);
}

// Walks the frame in stored order: header, channel masks, palette, colour rows, transparency mask.
// pos marks the next unread part, and the end of each part is compared with end before its bytes
// are used. The result is ARGB, top row first.
IconRaster IconRaster::readBitmap(std::string_view bytes, const Frame& frame) {
  if (!frameInside(bytes, frame)) throw IoError("Unsupported bitmap icon format");
  const std::uint64_t start = frame.offset;
  const std::uint64_t end = start + frame.length;
  const BitmapHeader header = readHeader(bytes, start);
  if (!supported(header)) throw IoError("Unsupported bitmap icon format");
  const std::uint32_t bits = header.bitsPerPixel;
  const bool bitFields = header.compression == 3 || header.compression == 6;
  if (bitFields && bits != 16 && bits != 32) throw IoError("Invalid bitmap channel masks");

  Masks masks{};
  std::uint64_t pos = start + header.size;
  if (!bitFields) {
    // Without stored masks, 16-bit pixels are 5-5-5 with the top bit ignored. For palette and
    // 24-bit frames only the zero alpha matters: it sends them to the transparency mask below.
    masks = bits == 16 ? Masks{0x7C00, 0x03E0, 0x001F, 0} : Masks{0xFF0000, 0x00FF00, 0x0000FF, 0};
    if (bits == 32) masks.alpha = 0xFF000000;
  } else {
    // A 52-byte header ends right after the three colour masks, leaving no room for the alpha mask
    // that compression 6 calls for.
    if (header.size == 52 && header.compression == 6) throw IoError("Incomplete bitmap alpha mask");
    const std::uint64_t maskStart = start + 40;
    const std::uint64_t maskCount = header.compression == 6 || header.size >= 56 ? 4 : 3;
    if (maskStart + 4 * maskCount > end) throw IoError("Incomplete bitmap channel masks");
    masks.red = le32(bytes, maskStart);
    masks.green = le32(bytes, maskStart + 4);
    masks.blue = le32(bytes, maskStart + 8);
    if (maskCount == 4) masks.alpha = le32(bytes, maskStart + 12);
    // Masks begin at byte 40 either way. Larger headers contain them, so pos is already past;
    // after a 40-byte header they are separate data, and pos moves on to byte 52 or 56.
    if (header.size < 52) pos = maskStart + 4 * maskCount;
    if (!validMasks(masks.red, masks.green, masks.blue, masks.alpha, static_cast<int>(bits))) {
      throw IoError("Invalid bitmap channel masks");
    }
  }

  // Zero means a full table for palette depths: 2, 16 or 256 entries. A deeper bitmap may still
  // carry a table; it is read as well, because the loop is what moves pos to the pixels.
  const std::uint64_t entries = header.coloursUsed != 0 ? header.coloursUsed : bits <= 8 ? 1u << bits : 0;
  const std::uint64_t entrySize = header.size == 12 ? 3 : 4;
  if (pos + entries * entrySize > end) throw IoError("Incomplete bitmap palette");
  std::vector<std::uint32_t> table(entries);
  for (std::uint64_t i = 0; i < entries; ++i, pos += entrySize) {
    table[i] = byteAt(bytes, pos + 2) << 16 | byteAt(bytes, pos + 1) << 8 | byteAt(bytes, pos);
  }

  const std::uint64_t width = static_cast<std::uint64_t>(frame.width);
  const std::uint64_t height = static_cast<std::uint64_t>(frame.height);
  // Rows are padded to whole 4-byte units: 17 pixels of 4 bits are 68 bits, so (68 + 31) / 32 × 4
  // gives 12 bytes.
  const std::uint64_t rowSize = (bits * width + 31) / 32 * 4;
  if (pos + rowSize * height > end) throw IoError("Incomplete bitmap pixels");

  std::vector<std::uint32_t> pixels(width * height);
  bool alphaSeen = false;
  for (std::uint64_t y = 0; y < height; ++y) {
    // Rows are stored bottom first, so output row 0 comes from the last stored one.
    const std::uint64_t row = pos + rowSize * (height - 1 - y);
    std::uint32_t* out = pixels.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint32_t colour;
      std::uint32_t alpha = 255;
      if (bits <= 8) {
        std::uint32_t byte = byteAt(bytes, row + x * bits / 8);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 reads byte 1 with shift 8
        // − 4 − 4 = 0, its low half.
        std::uint32_t index = bits == 8 ? byte : (byte >> (8 - bits - x * bits % 8)) & ((1u << bits) - 1);
        // coloursUsed can make the table shorter than the index range of the depth.
        if (index >= table.size()) throw IoError("Invalid bitmap palette index");
        colour = table[index];
      } else if (bits == 24) {
        std::uint64_t p = row + x * 3;
        colour = byteAt(bytes, p + 2) << 16 | byteAt(bytes, p + 1) << 8 | byteAt(bytes, p);
      } else {
        std::uint32_t value = bits == 16 ? le16(bytes, row + x * 2) : le32(bytes, row + x * 4);
        colour = component(value, masks.red) << 16 | component(value, masks.green) << 8 |
                 component(value, masks.blue);
        if (masks.alpha != 0) {
          alpha = component(value, masks.alpha);
          alphaSeen = alphaSeen || alpha != 0;
        }
      }
      out[x] = alpha << 24 | colour;
    }
  }

  // A 32-bit frame whose alpha is zero throughout would be invisible, so it is treated like one
  // without alpha. A single non-zero alpha makes the stored alpha count and the mask go unread.
  if (masks.alpha == 0 || !alphaSeen) {
    const std::uint64_t maskRowSize = (width + 31) / 32 * 4;
    const std::uint64_t maskStart = pos + rowSize * height;
    if (maskStart + maskRowSize * height > end) {
      // Only 32-bit frames may leave out the mask; they become fully opaque.
      if (bits != 32) throw IoError("Incomplete bitmap transparency mask");
      for (std::uint32_t& pixel : pixels) pixel |= 0xFF000000;
    } else {
      for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t row = maskStart + maskRowSize * (height - 1 - y);
        std::uint32_t* out = pixels.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) {
          // A set bit means transparent. The mask replaces alpha but leaves the colour bits alone.
          bool clear = (byteAt(bytes, row + x / 8) >> (7 - x % 8)) & 1;
          out[x] = (out[x] & 0x00FFFFFF) | (clear ? 0 : 0xFF000000);
        }
      }
    }
  }
  return IconRaster(frame.width, frame.height, std::move(pixels));
}

}  // namespace tidecaster
