// Every limit of the icons layer (the downloads of one import and the
// decoders of PNG, ICO/CUR and gzip-compressed SVG) that refuses or cuts
// input, in one place, so that the list of what the program does not accept
// can be checked against the code. Each line says what happens at the limit;
// the module named there enforces it, and its messages and tests are built
// from the constant. Constants only: usable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tidecaster::limits {

// ---- Downloads of one import (FeedIcons::fetch, FeedIcons::Attempt)

// Reading a site page stops here (or once its head has ended); what came is
// scanned.
inline constexpr std::size_t kMaxSitePageBytes = 512 << 10;
// Reading a web app manifest stops here; what came is parsed.
inline constexpr std::size_t kMaxManifestBytes = 256 << 10;
// A page or manifest download that takes longer, head or body, fails with a
// note; the import waits for the head of its answer no longer either.
inline constexpr std::chrono::milliseconds kMaxPageFetchTime{15'000};
// A longer icon file fails that candidate with "ArgumentError: Buffering
// capacity 2097152 exceeded"; the next candidate is tried.
inline constexpr std::int64_t kMaxIconDownloadBytes = 2 << 20;
// An icon download that takes longer fails that candidate.
inline constexpr std::chrono::milliseconds kMaxIconDownloadTime{10'000};
// Icon downloads one import makes; further candidates are passed over with
// the note "stopped after 8 icon downloads".
inline constexpr int kMaxIconDownloads = 8;
// A data: URI icon of more characters (percent-encoded SVG, counted as UTF-16
// units) or more Base64 characters than encode this many bytes is ignored.
inline constexpr std::size_t kMaxInlineIconBytes = 2 << 20;
// A longer charset name in a page's or manifest's Content-Type is ignored, as
// any name that is no known character set.
inline constexpr std::size_t kMaxCharsetNameBytes = 64;

// ---- Decoders (IconRaster)

// A PNG whose side is outside 1 to this, or with more pixels than below,
// fails "PNG dimensions are invalid or too large"; such an ICO frame is
// skipped ("Skipping invalid or oversized icon frame").
inline constexpr std::int64_t kMaxIconSidePixels = 4096;
inline constexpr std::int64_t kMaxIconPixels = 16'000'000;
// Compressed image data after a PNG's last row: reading stops past this many
// bytes and the complete image is kept (a valid stream has a few bytes there).
inline constexpr std::size_t kMaxPngTrailingBytes = 4096;
// An ICO/CUR directory of more frames fails "Invalid icon image count".
inline constexpr int kMaxIconFrames = 256;
// Frames of one ICO/CUR file that are decoded, and their pixels together
// (four frames of the largest size); further frames are skipped with "Skipping
// icon frame over the decoding limit".
inline constexpr int kMaxIconFrameDecodes = 32;
inline constexpr std::int64_t kMaxIconDecodePixels = 4 * kMaxIconPixels;
// Gzip-compressed SVG that inflates to more fails "Compressed SVG is too
// large".
inline constexpr std::size_t kMaxUnzippedSvgBytes = 4 << 20;

}  // namespace tidecaster::limits
