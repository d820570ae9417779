// The request a caller prepares for the HTTP client and the response it gets
// back: plain values, no network state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ip_address.h"
#include "net/limits.h"

namespace tidecaster {

// One header field: name and value as text (UTF-8). On the wire header values
// are ISO-8859-1: each byte is one code point.
using HttpHeader = std::pair<std::string, std::string>;

// The first value of the header with that name (letter case ignored), or absent.
std::optional<std::string> firstHeader(const std::vector<HttpHeader>& headers,
                                       std::string_view name);

// Received header bytes as text: each byte becomes the code point of its value.
std::string headerText(std::string_view bytes);
// The bytes that a header value goes out as, one per code point; absent when
// the text cannot go out unchanged: a code point above U+00FF, CR, LF or NUL
// (or text that is not UTF-8).
std::optional<std::string> headerBytes(std::string_view text);

// The message of the failure that ends an exchange at a hop its
// ClientRequest::Reach does not allow, followed by the address.
inline constexpr std::string_view kLocalTargetRefusal = "Refusing to connect to a local address: ";

struct ClientRequest {
  // Which addresses the exchange may connect to, judged on the address that
  // each connection actually goes to, redirect hops included.
  enum class Reach {
    // The operator configured this URL: its own connection may go anywhere,
    // and redirect hops reach local targets (net/ip_address.h) only when it did.
    kConfiguredUrl,
    // A remote document chose the URL: no hop reaches a local target other
    // than localException.
    kPublicOnly,
  };

  std::string method = "GET";
  std::string url;
  // Sent exactly as listed, after the client's own Host, User-Agent and
  // Accept-Encoding; a value that headerBytes() refuses is refused.
  std::vector<HttpHeader> headers;
  // Bounds the whole exchange: connection, redirects and the whole body.
  std::chrono::milliseconds timeout{30000};
  // Only 301, 302, 303, 307 and 308 with a Location are followed, at most
  // limits::kMaxRedirects of them.
  bool followRedirects = true;
  Reach reach = Reach::kConfiguredUrl;
  // The one local address and port that every hop may connect to all the
  // same: where an operator's URL led (see ClientResponse::firstHop).
  std::optional<IpEndpoint> localException;
  std::optional<std::string> body;
  // A 2xx answer is a success once its head is in: the body is then read up
  // to the cap only while it keeps coming (no pause over
  // limits::kMaxSuccessBodyPause) within the timeout, and a body that stalls,
  // breaks off or runs past the cap ends the exchange as a success with the
  // bytes read so far. Other statuses keep the usual rules.
  bool acceptSuccessHead = false;

  // Sets a header, replacing every earlier value of that name.
  void setHeader(std::string_view name, std::string_view value);
};

struct ClientResponse {
  int status = 0;
  // In arrival order, of the response that ended the exchange.
  std::vector<HttpHeader> headers;
  // Decoded bytes (gzip and the like already undone).
  std::string body;
  // The URL of the request that produced this response, after redirects.
  std::string finalUrl;
  // Where the request's own URL was sent, before any redirect: the address
  // and port of the first hop's connection.
  std::optional<IpEndpoint> firstHop;
  // Where this response came from: the address and port of the last hop's
  // connection (firstHop when nothing was redirected).
  std::optional<IpEndpoint> lastHop;
  // The body is incomplete: accepted at its head, it stalled, broke off or ran
  // past the cap (see ClientRequest::acceptSuccessHead).
  bool truncated = false;

  std::optional<std::string> header(std::string_view name) const {
    return firstHeader(headers, name);
  }
};

}  // namespace tidecaster
