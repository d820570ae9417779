#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/error.h"
#include "testing/raw_http.h"

namespace tidecaster {
namespace {

using testing::parseResponse;
using testing::rawExchange;

// Echoes what it saw; defers for bodies on POST.
class EchoHandler : public HttpHandler {
 public:
  void service(HttpRequest& request, HttpResponse& response) override {
    ++calls;
    if (request.path == "/throw") throw IoError("boom");
    if (request.method == "POST" && !request.body && !request.bodyTooLarge) {
      response.deferUntilBody();
      return;
    }
    response.setContentType("text/plain");
    response.headers.add("Set-Cookie", "a=1");
    response.headers.add("Set-Cookie", "b=2");
    if (request.bodyTooLarge) {
      response.status = 413;
      return;
    }
    response.body = request.method + " " + request.path + " q=" + request.queryParameter("q").value_or("-") +
                    " cookie=" + request.cookie("tdc_session").value_or("-") + " client=" + request.clientAddress +
                    " body=" + std::to_string(request.body->size());
  }
  std::atomic<int> calls = 0;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<HttpServer>("127.0.0.1", 0, handler);
    server->start();
  }
  EchoHandler handler;
  std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, PassesDecodedRequestsAndWholeResponses) {
  auto response = parseResponse(rawExchange(
      server->port(),
      "GET /a%20b?q=x%26y HTTP/1.1\r\nHost: h\r\nCookie: other=1; tdc_session=tok; tdc_session=second\r\n"
      "Connection: close\r\n\r\n"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "GET /a b q=x&y cookie=tok client=127.0.0.1 body=0");
  EXPECT_EQ(response.header("Content-Type"), "text/plain");
  EXPECT_NE(response.head.find("Set-Cookie: a=1\r\nSet-Cookie: b=2"), std::string::npos);
}

TEST_F(HttpServerTest, KeepsConnectionsAlive) {
  std::string text = rawExchange(server->port(),
                                 "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(text.find("GET /1 "), std::string::npos);
  EXPECT_NE(text.find("GET /2 "), std::string::npos);
}

TEST_F(HttpServerTest, ReadsBodiesUpToTheCap) {
  std::string body(HttpServer::kMaxBody, 'x');
  auto exact = parseResponse(rawExchange(server->port(), "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                                         "Content-Length: " + std::to_string(body.size()) +
                                                         "\r\n\r\n" + body));
  EXPECT_EQ(exact.body, "POST /p q=- cookie=- client=127.0.0.1 body=1048576");
  body += "y";
  auto over = parseResponse(rawExchange(server->port(), "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                                        "Content-Length: " + std::to_string(body.size()) +
                                                        "\r\n\r\n" + body));
  EXPECT_EQ(over.status, 413);
  auto chunked = parseResponse(rawExchange(server->port(), "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                                           "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  EXPECT_EQ(chunked.body, "POST /p q=- cookie=- client=127.0.0.1 body=3");
}

TEST_F(HttpServerTest, AnswersAFailingHandlerWith500) {
  auto response = parseResponse(rawExchange(server->port(), "GET /throw HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(response.status, 500);
}

TEST_F(HttpServerTest, RefusesAPortInUseAndStopsWaiters) {
  HttpServer second("127.0.0.1", server->port(), handler);
  EXPECT_THROW(second.start(), IoError);
  std::thread waiter([&] { server->wait(); });
  server->stop();
  waiter.join();
  server->stop();
}

}  // namespace
}  // namespace tidecaster
