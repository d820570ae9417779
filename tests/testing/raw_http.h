// A raw HTTP/1.1 exchange over a loopback socket, for tests that must see
// exactly what goes over the wire.
#pragma once

#include <string>
#include <string_view>

namespace tidecaster::testing {

// Sends bytes to 127.0.0.1:port and returns everything received until the
// server closes the connection (or 10 seconds pass).
std::string rawExchange(int port, std::string_view bytes);

struct RawResponse {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
  // The first value of a header, "" when absent (name compared without case).
  std::string header(std::string_view name) const;
};

// Parses a response with a Content-Length or chunked body.
RawResponse parseResponse(const std::string& text);

}  // namespace tidecaster::testing
