// Format dispatch for icon candidates, and gzip unpacking of compressed SVG.
#define ZLIB_CONST
#include <zlib.h>

#include <cstring>

#include "core/error.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"
#include "svg/svg_renderer.h"

namespace tidecaster {
namespace {

// Turns the bytes of one icon candidate into a raster, choosing the decoder by content and not by
// name or declared type. PNG and ICO/CUR data go to their own readers; the rest must look like
// SVG, either directly or after gunzip, and is rendered at this size. Inflater owns the zlib
// stream during unpacking, and the output is bounded. Input that matches no format ends in an
// IoError.
constexpr int kRasterSize = 128;

bool isIcoHeader(std::string_view bytes) {
  return bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
         bytes[3] == 0;
}

// The casts matter where char is signed: 0x8B would then read as -117 and never match.
bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

// Ends the inflate stream on every path.
class Inflater {
 public:
  Inflater() {
    // 16 + window bits: gzip wrapper only.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw IoError("Cannot start the gzip decoder");
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return stream_; }

 private:
  // Zeroed because inflateInit2 reads the allocator fields and the input fields; null allocators
  // select zlib's defaults.
  z_stream stream_{};
};

}  // namespace

bool IconRaster::isPng(std::string_view bytes, std::size_t offset, std::size_t length) {
  static constexpr char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
  return length >= 8 && std::memcmp(bytes.data() + offset, kSignature, 8) == 0;
}

std::string IconRaster::gunzip(std::string_view bytes) {
  Inflater inflater;
  z_stream& z = inflater.stream();
  // The extra byte tells a full result from an oversized one: output of exactly the limit leaves
  // one byte free, while one byte more fills the buffer and is rejected below.
  std::string out(limits::kMaxUnzippedSvgBytes + 1, '\0');
  z.next_in = reinterpret_cast<const Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());  // icon bodies are far below 4 GiB
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  while (true) {
    int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // A further gzip member continues the data; anything else after the end is ignored.
      std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (z.avail_out == 0 || !isGzip(rest)) break;
      // The reset keeps the input and output positions, so the next member is appended to what is
      // already unpacked.
      if (inflateReset(&z) != Z_OK) throw IoError("Corrupt gzip data");
      continue;
    }
    // Checked before the error cases, so that oversized data is reported as too large and not as
    // cut off.
    if (z.avail_out == 0) break;
    if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_in == 0)) {
      throw IoError("Unexpected end of gzip data");
    }
    if (status != Z_OK) throw IoError(z.msg ? std::string("Corrupt gzip data: ") + z.msg : "Corrupt gzip data");
  }
  std::size_t produced = out.size() - z.avail_out;
  if (produced > limits::kMaxUnzippedSvgBytes) throw IoError("Compressed SVG is too large");
  out.resize(produced);
  return out;
}

namespace {

IconRaster fromSvg(SvgRenderer::Raster raster) {
  return IconRaster(raster.width, raster.height, std::move(raster.pixels));
}

}  // namespace

IconRaster IconRaster::decode(std::string_view bytes) {
  if (bytes.size() >= 8 && isPng(bytes, 0, bytes.size())) return readPng(bytes);
  if (isIcoHeader(bytes)) return readIcon(bytes);
  if (isGzip(bytes)) {
    std::string svg = gunzip(bytes);
    // Gzip data that holds something other than SVG falls through to the error at the end.
    if (SvgRenderer::looksLikeSvg(svg)) return fromSvg(SvgRenderer::render(svg, kRasterSize));
  } else if (SvgRenderer::looksLikeSvg(bytes)) {
    return fromSvg(SvgRenderer::render(bytes, kRasterSize));
  }
  throw IoError("Unsupported favicon format; expected ICO, PNG, or SVG");
}

}  // namespace tidecaster
