// The request a caller prepares for the HTTP client and the response it gets
// back: plain values, no network state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidecaster {

// One header field: name and value, as sent or as received.
using HttpHeader = std::pair<std::string, std::string>;

// The first value of the header with that name (letter case ignored), or absent.
std::optional<std::string> firstHeader(const std::vector<HttpHeader>& headers,
                                       std::string_view name);

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  // Sent exactly as listed, after the client's own Host, User-Agent and
  // Accept-Encoding; a value holding CR, LF or NUL is refused.
  std::vector<HttpHeader> headers;
  // Bounds the whole exchange: connection, redirects and the whole body.
  std::chrono::milliseconds timeout{30000};
  bool followRedirects = true;
  std::optional<std::string> body;
  // A 2xx response whose body runs past the buffering cap keeps its first cap
  // bytes and ends the exchange as a success (the connection is dropped)
  // instead of failing; other statuses still fail over the cap.
  bool truncateSuccessBody = false;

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
  // The body was cut at the cap (see ClientRequest::truncateSuccessBody).
  bool truncated = false;

  std::optional<std::string> header(std::string_view name) const {
    return firstHeader(headers, name);
  }
};

}  // namespace tidecaster
