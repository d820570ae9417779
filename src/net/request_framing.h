// The checks that a request head must pass before the server reads its body
// or hands it to the handler: that the head holds nothing but its request
// line and well-formed fields, and that its body's length means one thing to
// every party on the way (a lenient proxy in front must not see a request
// boundary elsewhere than the server does: request smuggling). The server
// library is lenient on both counts, so what it accepted is checked again
// here, from the first (headers-only) call of the access handler. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_message.h"

namespace tidecaster {

// The answer to a head that is refused before any handler sees it; the
// connection closes after it.
struct HeadRefusal {
  int status;
  std::string_view message;
};

inline constexpr HeadRefusal kMalformedHead{400, "Malformed request head"};
inline constexpr HeadRefusal kAmbiguousBodyLength{400, "Ambiguous request body length"};
inline constexpr HeadRefusal kUnknownTransferCoding{501, "Transfer coding not implemented"};
inline constexpr HeadRefusal kBodyTooLarge{413, "Request body too large"};
inline constexpr HeadRefusal kHeadTooLarge{431, "Request header fields too large"};

// Refuses a method that is no token, a field name that is empty or no token,
// a field value with a carriage return, and every framing of the body but a
// single Content-Length (repeated fields must agree) or a single
// "Transfer-Encoding: chunked" without Content-Length.
std::optional<HeadRefusal> refusalOf(const HttpRequest& head);

// The declared body length, when the head declares one as digits.
std::optional<std::uint64_t> declaredBodyLength(const HttpRequest& head);

// The head as the server library leaves it in its buffer: the library parses
// it in place, ending each line and each field name with NUL bytes, and hands
// out pointers into it. A line that the library took for the end of the head
// although it was not empty (one that starts with ":" or with NUL), bytes
// after a NUL inside a line, and continuation lines (obs-fold, whose field
// the library moves elsewhere) leave bytes that no field accounts for.
struct LaidOutHead {
  // From the method's first byte to the end of the head.
  std::string_view bytes;
  // Where the request target stood before the library decoded it in place;
  // its size runs to the first NUL.
  std::string_view target;
  // The protocol version, the request line's last word.
  const char* version = nullptr;
  // Name and value of every header field, in order.
  std::vector<std::pair<const char*, const char*>> fields;
};

// Whether the request line, the fields and their line ends account for every
// byte of the head.
bool headAccountedFor(const LaidOutHead& head);

}  // namespace tidecaster
