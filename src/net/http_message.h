// The request and response types that the embedded HTTP server hands to its
// one handler, independent of the server library.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidecaster {

// Header fields in arrival order; names compare without regard to case.
class HttpHeaders {
 public:
  // The first value of the field, if any.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;
  // The decoded path without the query; "/" when the request names none.
  std::string path;
  // Decoded query parameters in order.
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  // The whole body; empty when bodyTooLarge.
  std::string body;
  // The body was longer than the limit the handler set from the head, and
  // was not read.
  bool bodyTooLarge = false;

  // The TCP peer (an IPv4-mapped address in its IPv4 form), and the values
  // after the forwarding headers were applied; serverName has no brackets.
  std::string peerAddress;
  // The client that a trusted peer's forwarding headers name; the peer itself
  // when they name none, or none usable (clientUnknown).
  std::string clientAddress;
  // A trusted peer's forwarding headers name a client, but none to go by: the
  // two headers disagree (a proxy passes the one it does not write on as the
  // client wrote it), or the nearest entry is no address. clientAddress is
  // then the peer, which is not this client: no rule that holds one client to
  // account may count the request against it.
  bool clientUnknown = false;
  std::string scheme = "http";
  std::string serverName;
  int serverPort = 0;
  bool secure = false;

  // Requested when the server stops, so handlers waiting on the network end.
  std::stop_token stopToken;

  std::optional<std::string> queryParameter(std::string_view name) const;
  // The value of the first cookie with exactly that name.
  std::optional<std::string> cookie(std::string_view name) const;
  // The values of every cookie with exactly that name, in order: a browser
  // sends one per path and domain it holds, and others may plant some.
  std::vector<std::string> cookies(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  void setContentType(std::string type) { headers.set("Content-Type", std::move(type)); }
};

}  // namespace tidecaster
