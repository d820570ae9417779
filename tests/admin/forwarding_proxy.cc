/*
 * Relays a request to the upstream in two raw HTTP exchanges: send writes it to the port of
 * server_, whose handler, forward, rebuilds it for the upstream and hands the reply back unparsed
 * for send to parse.
 */
#include "forwarding_proxy.h"

#include "core/text.h"
#include "testing/raw_http.h"

namespace tidecaster::testing {

// The handler captures this and reads upstreamPort_, which is therefore declared, and so
// initialised, before server_.
ForwardingProxy::ForwardingProxy(int upstreamPort)
    : upstreamPort_(upstreamPort), server_([this](TestHttpServer::Exchange& exchange) { forward(exchange); }) {}

void ForwardingProxy::forward(TestHttpServer::Exchange& exchange) const {
  const ReceivedRequest& request = exchange.request();
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
  bool appended = false;
  for (const auto& [name, value] : request.headers) {
    // Dropped because forward writes its own pair below; copying them would send each twice.
    if (equalsIgnoreAsciiCase(name, "Connection") || equalsIgnoreAsciiCase(name, "Content-Length")) continue;
    if (equalsIgnoreAsciiCase(name, "X-Forwarded-For") && !appended) {
      text += name + ": " + value + ", " + request.peer + "\r\n";
      appended = true;
      continue;
    }
    text += name + ": " + value + "\r\n";
  }
  if (!appended) text += "X-Forwarded-For: " + request.peer + "\r\n";
  text += "Connection: close\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
  exchange.write(rawExchange(upstreamPort_, text, "127.0.0.1", "127.0.0.1"));
}

RawResponse ForwardingProxy::send(const std::string& client, const std::string& method, const std::string& target,
                                  const std::string& body, const Headers& headers) {
  // Host carries the upstream's port, not the proxy's, since forward passes it on unchanged.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstreamPort_) +
                     "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return parseResponse(rawExchange(server_.port(), text, client, "127.0.0.1"));
}

}  // namespace tidecaster::testing
