/*
 * Plays the server's part in the client tests: the request target alone selects the reply, and a
 * number at its end sets a size, a status or the redirects left. Routes that promise more than
 * they send fall into two kinds. Some wait for the client to close, so it meets silence on an open
 * connection; the others return at once. The fixture's get builds the matching requests.
 */
#include "net_test_support.h"

namespace tidecaster::testing {
namespace {

// The caller has already matched prefix. Without leading digits after it std::stoul throws, so a
// route needs its number: "/held/503" gives 503.
std::size_t numberAfter(std::string_view target, std::string_view prefix) {
  return std::stoul(std::string(target.substr(prefix.size())));
}

}  // namespace

std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  // Byte 26 is 'a' again, so a shift goes unnoticed only when it is a multiple of 26; one of 1000
  // bytes would put 'm' first.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

void serveRoute(TestHttpServer::Exchange& exchange) {
  std::string_view target = exchange.request().target;
  const std::string huge = "1000000000";
  if (target.starts_with("/fixed/")) {
    exchange.write(httpReply(200, pattern(numberAfter(target, "/fixed/"))));
  } else if (target.starts_with("/chunked/")) {
    exchange.write(httpHead(200, {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}}));
    exchange.write(chunked(pattern(numberAfter(target, "/chunked/")), 1000));
  } else if (target.starts_with("/gzip/")) {
    exchange.write(httpReply(200, gzip(std::string(numberAfter(target, "/gzip/"), 'a')),
                             {{"Content-Encoding", "gzip"}}));
  } else if (target.starts_with("/declared/")) {
    // The text after the ten characters of "/declared/" is passed on unparsed, so a test can
    // declare a length that numberAfter could not read.
    exchange.write(httpHead(200, {{"Content-Length", std::string(target.substr(10))}}));
    exchange.waitForClose();
  } else if (target == "/partial") {
    exchange.write(httpHead(200, {{"Content-Length", "100000"}}) + "0123456789");
    exchange.waitForClose();
  } else if (target.starts_with("/held/")) {
    int status = static_cast<int>(numberAfter(target, "/held/"));
    exchange.write(httpHead(status, {{"Content-Length", "100000"}}) + "0123456789");
    exchange.waitForClose();
  } else if (target == "/broken") {
    // Sends the same bytes as /partial but does not wait, so the client sees the body cut short
    // instead of stalled.
    exchange.write(httpHead(200, {{"Content-Length", "100000"}}) + "0123456789");
  } else if (target == "/stall") {
    exchange.waitForClose();
  } else if (target.starts_with("/redirect/")) {
    std::size_t left = numberAfter(target, "/redirect/");
    if (left == 0) {
      exchange.write(httpReply(200, "done"));
    } else {
      // From /redirect/2 the client makes three requests: 2 points to 1, 1 to 0, and 0 answers
      // "done".
      exchange.write(httpHead(302, {{"Location", "/redirect/" + std::to_string(left - 1)},
                                    {"Content-Length", huge},
                                    {"Connection", "close"}}));
    }
  } else if (target.starts_with("/to/")) {
    exchange.write(httpReply(302, "", {{"Location", std::string(target.substr(4))}}));
  } else if (target.starts_with("/moved/")) {
    int status = static_cast<int>(numberAfter(target, "/moved/"));
    exchange.write(httpReply(status, "", {{"Location", "/landing"}}));
  } else if (target == "/latin") {
    exchange.write(httpReply(200, "ok", {{"X-Latin", "caf\xE9"}}));
  } else if (target.starts_with("/status/")) {
    int status = static_cast<int>(numberAfter(target, "/status/"));
    exchange.write(httpHead(status, {{"Content-Length", huge}, {"Connection", "close"}}));
  } else if (target == "/headers") {
    // The two names differ only in case, so a lookup has to ignore case and still choose between
    // two values.
    exchange.write(httpReply(404, "missing", {{"X-Twice", "first"}, {"x-twice", "second"}}));
  } else {
    exchange.write(httpReply(200, "ok"));
  }
}

ClientRequest HttpClientTest::get(std::string_view target, std::chrono::milliseconds timeout) const {
  ClientRequest request;
  request.url = server.url(target);
  // Bounds the whole exchange, body included; a stream's limit for the head is given to open
  // instead.
  request.timeout = timeout;
  return request;
}

}  // namespace tidecaster::testing
