// Shared pieces of the HTTP client tests: the routes of the test server and a
// client started against it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"
#include "testing/test_http_server.h"

namespace tidecaster::testing {

// n bytes of a repeating alphabet, so cut or shifted bodies show.
std::string pattern(std::size_t n);

// Routes of the test server:
//   /fixed/N      200 with N pattern bytes and Content-Length
//   /chunked/N    200 with N pattern bytes in chunked coding
//   /gzip/N       200 with N bytes "a", gzip-encoded
//   /declared/N   a head declaring Content-Length N, then nothing until the client leaves
//   /partial      a head declaring 100000 bytes, 10 of them, then nothing
//   /held/N       status N, a head declaring 100000 bytes, 10 of them, then nothing
//   /broken       a head declaring 100000 bytes, 10 of them, then the connection closes
//   /stall        nothing at all until the client leaves
//   /redirect/N   302 to /redirect/N-1 (with a huge declared body), /redirect/0 is 200 "done"
//   /to/URL       302 to URL
//   /moved/N      status N with "Location: /landing" and an empty body
//   /latin        200 with the header "X-Latin: caf\xE9" (one ISO-8859-1 byte)
//   /status/N     status N with a huge declared Content-Length and no body
//   /headers      404 with two X-Twice headers and body "missing"
//   anything else 200 "ok"
void serveRoute(TestHttpServer::Exchange& exchange);

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { HttpClient::globalInit(); }
  void SetUp() override { client.start(); }

  ClientRequest get(std::string_view target,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  TestHttpServer server{serveRoute};
  HttpClient client;
};

// The ExchangeError that the call throws (a test failure when it throws none).
template <typename Call>
ExchangeError exchangeFailure(Call call) {
  try {
    call();
  } catch (const ExchangeError& failure) {
    return failure;
  }
  ADD_FAILURE() << "expected an ExchangeError";
  return ExchangeError(std::make_shared<IoError>("none"));
}

}  // namespace tidecaster::testing
