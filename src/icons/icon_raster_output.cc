// The cached icon: any raster fitted into 128 × 128 with alpha-weighted
// bilinear resampling, written as an 8-bit RGBA PNG through libpng.
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "core/file_descriptor.h"
#include "core/error.h"
#include "icons/icon_raster.h"

namespace tidecaster {
namespace {

// Side of the output square. The canvas, the PNG header and the row pointers must all agree on it.
constexpr int kSize = 128;

double nearest(double v) { return std::floor(v + 0.5); }

std::uint32_t channel(std::uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

// Source coordinate of the centre of output pixel i of n, over a side of length.
struct Sample {
  // The two neighbouring source pixels, and the weight of high between them; low gets the rest.
  std::int32_t low, high;
  double fraction;
};

// Aligns pixel centres rather than corners. Shrinking 256 to 128, output 0 lands at 0.5, halfway
// between pixels 0 and 1. Enlarging 64 to 128, it lands at −0.25 and is clamped to 0. At the far
// edge high equals low, so no read passes the last pixel.
Sample sampleAt(std::int32_t i, std::int32_t n, std::int32_t length) {
  double s = (i + 0.5) * length / n - 0.5;
  s = std::min(s, static_cast<double>(length - 1));
  s = std::max(s, 0.0);
  auto low = static_cast<std::int32_t>(std::floor(s));
  return {low, std::min(length - 1, low + 1), s - low};
}

// ---- libpng glue: plain C-style code only (errors arrive by longjmp).

struct PngSink {
  // The descriptor is borrowed; writePng opens and closes it. An empty message means libpng gave
  // no text.
  int fd;
  char message[256];
};

// libpng requires that an error handler never return. The text is copied into the sink first,
// since it has to outlive the jump back to the setjmp in pngWrite.
void onPngError(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (text) {
    std::strncpy(sink->message, text, sizeof sink->message - 1);
    // strncpy adds no terminator when the text fills the space.
    sink->message[sizeof sink->message - 1] = '\0';
  }
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// write may take fewer bytes than asked, so the loop continues with the remainder and retries
// after a signal. Other failures leave through png_error, which does not return.
void onPngWrite(png_structp png, png_bytep data, std::size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  while (count > 0) {
    ssize_t written = ::write(sink->fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) png_error(png, written < 0 ? std::strerror(errno) : "Write Error");
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

void onPngFlush(png_structp) {}

// rows holds kSize rows of kSize RGBA pixels.
bool pngWrite(png_structp png, png_infop info, PngSink* sink, png_bytepp rows) {
  // Returns zero on the first pass and non-zero when onPngError jumps here. The jump skips
  // destructors, so this function and the callbacks beneath it hold only plain pointers and
  // numbers.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, onPngWrite, onPngFlush);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// ---- C++ side.

class PngWriter {
 public:
  // Either pointer may stay null on failure, so the caller checks both before use.
  explicit PngWriter(PngSink* sink) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, onPngError, onPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  // A copy would destroy the same libpng structures a second time.
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};


// Reads errno, so call it directly after the system call that failed.
[[noreturn]] void failFile(const std::filesystem::path& path) {
  throw IoError(path.string() + ": " + std::strerror(errno));
}

}  // namespace

// a and b are the upper pair, c and d the lower. Each weight is position times alpha, so
// transparent pixels add no colour to an edge. Halfway between opaque red and a clear pixel, the
// weights are 127.5 and 0: alpha rounds to 128 while red stays 255.
std::uint32_t IconRaster::interpolate(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, double fx,
                                      double fy) {
  const double wa = (1 - fx) * (1 - fy) * channel(a, 24);
  const double wb = fx * (1 - fy) * channel(b, 24);
  const double wc = (1 - fx) * fy * channel(c, 24);
  const double wd = fx * fy * channel(d, 24);
  const double total = wa + wb + wc + wd;
  // Four clear pixels have no colour to average, and the division in blend would be by zero.
  if (total == 0) return 0;
  auto blend = [&](int shift) {
    double v = (channel(a, shift) * wa + channel(b, shift) * wb + channel(c, shift) * wc + channel(d, shift) * wd) /
               total;
    return static_cast<std::uint32_t>(nearest(v));
  };
  return static_cast<std::uint32_t>(nearest(total)) << 24 | blend(16) << 16 | blend(8) << 8 | blend(0);
}

// Scales by the tighter side to keep the proportions, then centres the result. A 64 × 32 raster
// gets scale 2, becomes 128 × 64 and starts at row 32; the canvas around it stays transparent.
std::vector<std::uint32_t> IconRaster::fitTo128() const {
  // Decoders never make such a raster; one built by hand must not read past its pixels.
  if (width_ < 1 || height_ < 1 || pixels_.size() != static_cast<std::size_t>(width_) * height_) {
    throw ArgumentError("Raster size does not match its pixels");
  }
  std::vector<std::uint32_t> canvas(kSize * kSize, 0);
  const std::int32_t w = width_;
  const std::int32_t h = height_;
  const double scale = std::min(static_cast<double>(kSize) / w, static_cast<double>(kSize) / h);
  // A very thin raster could round to nothing: 1 × 300 gives a width of 0.43, which is raised to
  // 1.
  const auto dw = std::max<std::int32_t>(1, static_cast<std::int32_t>(nearest(w * scale)));
  const auto dh = std::max<std::int32_t>(1, static_cast<std::int32_t>(nearest(h * scale)));
  const std::int32_t ox = (kSize - dw) / 2;
  const std::int32_t oy = (kSize - dh) / 2;
  // Column samples are the same for each row, so they are computed once.
  std::vector<Sample> columns(static_cast<std::size_t>(dw));
  for (std::int32_t x = 0; x < dw; ++x) columns[static_cast<std::size_t>(x)] = sampleAt(x, dw, w);
  for (std::int32_t y = 0; y < dh; ++y) {
    const Sample sy = sampleAt(y, dh, h);
    const std::uint32_t* top = pixels_.data() + static_cast<std::size_t>(sy.low) * w;
    const std::uint32_t* bottom = pixels_.data() + static_cast<std::size_t>(sy.high) * w;
    std::uint32_t* out = canvas.data() + static_cast<std::size_t>(oy + y) * kSize + ox;
    for (std::int32_t x = 0; x < dw; ++x) {
      const Sample& sx = columns[static_cast<std::size_t>(x)];
      out[x] = interpolate(top[sx.low], top[sx.high], bottom[sx.low], bottom[sx.high], sx.fraction, sy.fraction);
    }
  }
  return canvas;
}

// Fitting comes before the file is opened, so a raster of the wrong size throws without truncating
// an existing file.
void IconRaster::writePng(const std::filesystem::path& path) const {
  const std::vector<std::uint32_t> canvas = fitTo128();
  std::vector<png_byte> bytes(canvas.size() * 4);
  for (std::size_t i = 0; i < canvas.size(); ++i) {
    // PNG wants bytes in the order R, G, B, A, while the canvas packs alpha in the top byte.
    // Shifting makes this independent of the machine's byte order.
    bytes[4 * i] = static_cast<png_byte>(canvas[i] >> 16);
    bytes[4 * i + 1] = static_cast<png_byte>(canvas[i] >> 8);
    bytes[4 * i + 2] = static_cast<png_byte>(canvas[i]);
    bytes[4 * i + 3] = static_cast<png_byte>(canvas[i] >> 24);
  }
  std::vector<png_bytep> rows(kSize);
  // These pointers lead into bytes, which must not be resized until pngWrite is done.
  for (int y = 0; y < kSize; ++y) rows[y] = bytes.data() + y * kSize * 4;

  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) failFile(path);
  {
    // The inner scope destroys the writer before the descriptor is closed, also when the throw
    // below leaves it.
    PngSink sink{file.get(), {}};
    PngWriter writer(&sink);
    if (!writer.png() || !writer.info() || !pngWrite(writer.png(), writer.info(), &sink, rows.data())) {
      throw IoError(std::string("Cannot write PNG icon: ") + (sink.message[0] ? sink.message : "null"));
    }
  }
  // Closed explicitly because some write errors surface only at close, and a destructor could not
  // report them.
  if (::close(file.release()) != 0) failFile(path);
}

}  // namespace tidecaster
