// A raw HTTP/1.1 exchange over a loopback socket, for tests that must see
// exactly what goes over the wire.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tidecaster::testing {

// A TCP connection to target:port from a chosen local address (IPv4 or IPv6
// literals; an empty source lets the system choose), for tests that hold many connections or send slowly. Closed on
// destruction.
class RawConnection {
 public:
  explicit RawConnection(int port, std::string_view source = "127.0.0.1", std::string_view target = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends every byte; false once the server is gone.
  bool send(std::string_view bytes);
  // Shuts the sending side: the server reads the end of the stream, while
  // its reply can still be received.
  void finishSending();
  // Ends the connection with a reset instead of the end of the stream, as a
  // client that died would: a server ignores no such end.
  void reset();
  // What arrives until the server closes the connection or timeout passes
  // without a byte.
  std::string receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What arrives, at most max bytes, until the server closes or timeout
  // passes without a byte.
  std::string receiveAtMost(std::size_t max, std::chrono::milliseconds timeout);
  // What arrives until text has been received, the server closes, or timeout
  // passes in all.
  std::string receiveUntil(std::string_view text, std::chrono::milliseconds timeout);
  // Whether the server closes the connection (end of stream or reset) within
  // timeout; bytes that arrive meanwhile are dropped.
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// Sends bytes to 127.0.0.1:port and returns everything received until the
// server closes the connection (or 10 seconds pass).
std::string rawExchange(int port, std::string_view bytes);
// The same from a chosen local address to a chosen server address.
std::string rawExchange(int port, std::string_view bytes, std::string_view source, std::string_view target);

struct RawResponse {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
  // The first value of a header, "" when absent (name compared without case).
  std::string header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> headers(std::string_view name) const;
};

// Whether the test runs inside a network namespace that the suite made for it
// (see tc_netns_test), where it may listen on any address and use the
// addresses that the entry made local.
bool insideTestNamespace();

// Parses a response with a Content-Length or chunked body.
RawResponse parseResponse(const std::string& text);

}  // namespace tidecaster::testing
