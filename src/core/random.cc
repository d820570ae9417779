/*
 * Draws bytes from OpenSSL's generator through one helper, whose exception keeps callers from
 * using unfilled bytes, and returns them as a number, a UUID or a token.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <vector>

#include "core/error.h"

namespace tidecaster::random {
namespace {

void fill(unsigned char* bytes, int count) {
  if (RAND_bytes(bytes, count) != 1) throw IoError("The secure random source failed");
}

}  // namespace

std::uint64_t number() {
  std::uint64_t value = 0;
  fill(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value;
}

std::string uuid() {
  unsigned char b[16];
  fill(b, 16);
  // Fixes the version nibble at 4 and, below, the top two variant bits at binary 10: 0xAB in byte
  // 6 becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 15]);
  }
  return text;
}

std::string urlSafeToken(int byteCount) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(byteCount));
  fill(bytes.data(), byteCount);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  // Leftover bits are padded with zeros on the right: 16 bytes give 21 full characters and 2 bits,
  // so 22 characters.
  if (held > 0) text.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  return text;
}

}  // namespace tidecaster::random
