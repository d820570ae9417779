// The secure random source: temporary-file digits, UUIDs and session tokens.
#pragma once

#include <cstdint>
#include <string>

namespace tidecaster::random {

std::uint64_t number();
// A random version-4 UUID in its 36-character text form.
std::string uuid();
// byteCount random bytes in URL-safe Base64 without padding.
std::string urlSafeToken(int byteCount);

}  // namespace tidecaster::random
