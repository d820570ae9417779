// ICO and CUR files: the frame directory, the frame order for a 128 × 128
// icon, and the first frame that decodes.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "core/console.h"
#include "core/error.h"
#include "icons/byte_order.h"
#include "icons/icon_raster.h"
#include "icons/limits.h"

namespace tidecaster {
namespace {

using byte_order::be32;
using byte_order::le16;
using byte_order::le32;

constexpr std::int64_t kPreferred = 128;

bool isBitmapHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The usable frame of one directory entry, or none after a line on standard error.
std::optional<IconRaster::Frame> readEntry(std::string_view bytes, std::size_t entry) {
  const std::uint64_t fileSize = bytes.size();
  const std::uint32_t size = le32(bytes, entry + 8);
  const std::uint32_t offset = le32(bytes, entry + 12);
  if (offset > fileSize || size > fileSize - offset || size < 16) {
    console::err("Skipping invalid icon frame");
    return std::nullopt;
  }
  IconRaster::Frame frame{offset, size, 0, 0, false};
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (IconRaster::isPng(bytes, offset, size)) {
    if (size < 24 || be32(bytes, offset + 8) != 13 || be32(bytes, offset + 12) != 0x49484452) {
      console::err("Skipping invalid PNG icon frame");
      return std::nullopt;
    }
    frame.png = true;
    width = static_cast<std::int32_t>(be32(bytes, offset + 16));
    height = static_cast<std::int32_t>(be32(bytes, offset + 20));
  } else {
    const std::uint32_t header = le32(bytes, offset);
    if (header == 12) {
      width = le16(bytes, offset + 4);
      height = le16(bytes, offset + 6);
    } else if (isBitmapHeader(header) && size >= header) {
      width = static_cast<std::int32_t>(le32(bytes, offset + 4));
      height = static_cast<std::int32_t>(le32(bytes, offset + 8));
    } else {
      console::err("Skipping unsupported bitmap icon frame");
      return std::nullopt;
    }
    // The stored height counts the colour bitmap and the mask.
    height = height >= 1 && height % 2 == 0 ? height / 2 : 0;
  }
  if (width < 1 || width > limits::kMaxIconSidePixels || height < 1 || height > limits::kMaxIconSidePixels ||
      width * height > limits::kMaxIconPixels) {
    console::err("Skipping invalid or oversized icon frame");
    return std::nullopt;
  }
  frame.width = static_cast<std::int32_t>(width);
  frame.height = static_cast<std::int32_t>(height);
  return frame;
}

std::pair<int, std::int64_t> sortKey(const IconRaster::Frame& frame) {
  int smaller = frame.width >= kPreferred && frame.height >= kPreferred ? 0 : 1;
  return {smaller, std::abs(frame.width - kPreferred) + std::abs(frame.height - kPreferred)};
}

IconRaster decodeFrame(std::string_view bytes, const IconRaster::Frame& frame) {
  if (frame.png) return IconRaster::readPng(bytes.substr(frame.offset, frame.length));
  return IconRaster::readBitmap(bytes, frame);
}

}  // namespace

IconRaster IconRaster::readIcon(std::string_view bytes) {
  const std::uint32_t count = bytes.size() >= 6 ? le16(bytes, 4) : 0;
  if (count < 1 || count > limits::kMaxIconFrames || bytes.size() < 6 + 16 * std::uint64_t{count}) {
    throw IoError("Invalid icon image count");
  }
  std::vector<Frame> frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto frame = readEntry(bytes, 6 + 16 * std::size_t{i})) frames.push_back(*frame);
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Frame& a, const Frame& b) { return sortKey(a) < sortKey(b); });

  // A directory may name the same frame data many times: decode it once and
  // repeat its failure line for the other entries.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> failures;
  // Work over all frames of one file is bounded, so overlapping directory
  // entries cannot make one file cost much more than one image.
  std::int64_t budget = limits::kMaxIconDecodePixels;
  int decodes = 0;
  for (const Frame& frame : frames) {
    auto key = std::make_pair(frame.offset, frame.length);
    if (auto seen = failures.find(key); seen != failures.end()) {
      console::err("Unable to decode icon frame: " + seen->second);
      continue;
    }
    const std::int64_t cost = std::int64_t{frame.width} * frame.height;
    if (cost > budget || decodes == limits::kMaxIconFrameDecodes) {
      console::err("Skipping icon frame over the decoding limit");
      continue;
    }
    budget -= cost;
    ++decodes;
    try {
      return decodeFrame(bytes, frame);
    } catch (const Error& failure) {
      std::string message = messageOrNull(failure);
      console::err("Unable to decode icon frame: " + message);
      failures.emplace(key, std::move(message));
    }
  }
  throw IoError("Cannot decode icon");
}

}  // namespace tidecaster
