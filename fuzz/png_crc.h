// Mutated PNG bytes nearly always break a chunk's CRC, and the decoder stops
// at the first one: the PNG targets put right the CRC of every whole chunk
// that follows a PNG signature (each one in the input, so the PNG frames of
// an icon file too) before decoding, and so reach what comes after the check.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tidecaster::fuzzing {

inline void fixPngChunkCrcs(std::string& bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  auto byteAt = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  for (std::size_t at = bytes.find(kSignature); at != std::string::npos; at = bytes.find(kSignature, at + 1)) {
    // Each chunk: length (4 bytes, big-endian), type (4), data, CRC of type and data (4).
    for (std::size_t chunk = at + kSignature.size(); chunk + 12 <= bytes.size();) {
      const std::uint32_t length = byteAt(chunk) << 24 | byteAt(chunk + 1) << 16 | byteAt(chunk + 2) << 8 | byteAt(chunk + 3);
      if (length > bytes.size() - chunk - 12) break;
      const auto* typeAndData = reinterpret_cast<const Bytef*>(bytes.data() + chunk + 4);
      const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, typeAndData, static_cast<uInt>(length) + 4));
      const std::size_t crcAt = chunk + 8 + length;
      for (int i = 0; i < 4; ++i) bytes[crcAt + i] = static_cast<char>(crc >> (24 - 8 * i));
      chunk = crcAt + 4;
    }
  }
}

}  // namespace tidecaster::fuzzing
