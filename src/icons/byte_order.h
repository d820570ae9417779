// Unsigned big- and little-endian reads from a byte buffer. Callers check that
// the bytes lie inside the buffer first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidecaster::byte_order {

inline std::uint32_t byteAt(std::string_view bytes, std::size_t pos) {
  return static_cast<unsigned char>(bytes[pos]);
}

inline std::uint32_t be32(std::string_view bytes, std::size_t pos) {
  return byteAt(bytes, pos) << 24 | byteAt(bytes, pos + 1) << 16 | byteAt(bytes, pos + 2) << 8 |
         byteAt(bytes, pos + 3);
}

inline std::uint32_t le16(std::string_view bytes, std::size_t pos) {
  return byteAt(bytes, pos) | byteAt(bytes, pos + 1) << 8;
}

inline std::uint32_t le32(std::string_view bytes, std::size_t pos) {
  return byteAt(bytes, pos) | byteAt(bytes, pos + 1) << 8 | byteAt(bytes, pos + 2) << 16 |
         byteAt(bytes, pos + 3) << 24;
}

}  // namespace tidecaster::byte_order
