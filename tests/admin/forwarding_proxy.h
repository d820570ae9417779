// A reverse proxy as a stock configuration behaves: it appends the address of
// the client that connected to it to X-Forwarded-For and passes every other
// header on, Forwarded included. It listens on 127.0.0.1 and forwards each
// request on a connection of its own from 127.0.0.1.
#pragma once

#include <string>

#include "admin_harness.h"
#include "testing/test_http_server.h"

namespace tidecaster::testing {

class ForwardingProxy {
 public:
  explicit ForwardingProxy(int upstreamPort);

  // One request through the proxy, sent from the client address; a body gets
  // its Content-Length.
  RawResponse send(const std::string& client, const std::string& method, const std::string& target,
                   const std::string& body, const Headers& headers);

 private:
  void forward(TestHttpServer::Exchange& exchange) const;

  const int upstreamPort_;
  TestHttpServer server_;
};

}  // namespace tidecaster::testing
