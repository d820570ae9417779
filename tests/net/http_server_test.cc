#include "net/http_server.h"
#include "net/limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "testing/raw_http.h"

namespace tidecaster {
namespace {

using namespace std::chrono_literals;
using testing::parseResponse;
using testing::RawConnection;
using testing::rawExchange;

constexpr std::size_t kBodyLimit = 1000;

// Echoes what it saw. POST bodies up to kBodyLimit are read; "/slow" waits
// on the network until released or the server stops.
class EchoHandler : public HttpHandler {
 public:
  Plan plan(const HttpRequest& head) override {
    return {.maxBodyBytes = head.method == "POST" ? kBodyLimit : 0, .waitsOnNetwork = head.path == "/slow"};
  }

  void service(HttpRequest& request, HttpResponse& response) override {
    ++calls;
    if (request.path == "/throw") throw IoError("boom");
    if (request.path == "/slow") awaitRelease(request.stopToken);
    response.setContentType("text/plain");
    response.headers.add("Set-Cookie", "a=1");
    response.headers.add("Set-Cookie", "b=2");
    if (request.bodyTooLarge) {
      response.status = 413;
      return;
    }
    response.body = request.method + " " + request.path + " q=" + request.queryParameter("q").value_or("-") +
                    " cookie=" + request.cookie("tdc_session").value_or("-") + " client=" + request.clientAddress +
                    " body=" + std::to_string(request.body.size());
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::atomic<int> calls = 0;
  std::atomic<int> waiting = 0;

 private:
  void awaitRelease(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiting;
    changed_.wait_for(lock, stop, 20s, [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool released_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpServer::Settings settings = {}) {
    server = std::make_unique<HttpServer>("127.0.0.1", 0, handler, settings);
    server->start();
  }
  void SetUp() override { start(); }

  std::string post(std::string_view headers, std::string_view body) {
    return rawExchange(server->port(), "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + std::string(headers) +
                                           "\r\n" + std::string(body));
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

// One call per request, with the body complete; the limit holds whether the
// length is declared or the body comes in chunks.
TEST_F(HttpServerTest, CallsTheHandlerOnceWithTheWholeBody) {
  struct Case {
    std::string name;
    std::string headers;
    std::string body;
    std::string reply;  // the body, or the status line
  };
  const std::string exact(kBodyLimit, 'x');
  const Case cases[] = {
      {"exact", "Content-Length: 1000\r\n", exact, "POST /p q=- cookie=- client=127.0.0.1 body=1000"},
      {"over", "Content-Length: 1001\r\n", exact + "y", "HTTP/1.1 413"},
      {"chunked", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n",
       "POST /p q=- cookie=- client=127.0.0.1 body=3"},
      {"chunked over", "Transfer-Encoding: chunked\r\n", "3e8\r\n" + exact + "\r\n1\r\ny\r\n0\r\n\r\n", "HTTP/1.1 413"},
      {"empty", "Content-Length: 0\r\n", "", "POST /p q=- cookie=- client=127.0.0.1 body=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler.calls = 0;
    std::string text = post(c.headers, c.body);
    if (c.reply.starts_with("HTTP/")) {
      EXPECT_TRUE(text.starts_with(c.reply)) << text.substr(0, 40);
    } else {
      EXPECT_EQ(parseResponse(text).body, c.reply);
    }
    EXPECT_EQ(handler.calls, 1);
  }
}

// A body declared over the limit is refused from the head: no "100 Continue",
// the body is not read, the connection closes, and a client that sends the
// body anyway still reads the reply (no reset).
TEST_F(HttpServerTest, RefusesADeclaredBodyFromTheHead) {
  RawConnection asking(server->port());
  ASSERT_TRUE(asking.send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 20000000\r\nExpect: 100-continue\r\n\r\n"));
  std::string reply = asking.receive(5s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 40);
  EXPECT_EQ(reply.find("100 Continue"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_EQ(handler.calls, 1);

  std::string body(20'000'000, 'x');
  std::string blind = post("Content-Length: 20000000\r\n", body);
  EXPECT_TRUE(blind.starts_with("HTTP/1.1 413")) << blind.substr(0, 40);
}

TEST_F(HttpServerTest, RefusesAHeadOverItsMemory) {
  auto head = [&](std::size_t fieldBytes) {
    return parseResponse(rawExchange(server->port(), "GET /h HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-Big: " +
                                                         std::string(fieldBytes, 'a') + "\r\n\r\n"))
        .status;
  };
  EXPECT_EQ(head(limits::kMaxRequestHeadBytes / 2), 200);
  EXPECT_EQ(head(limits::kMaxRequestHeadBytes), 431);
  EXPECT_EQ(handler.calls, 1);
}

TEST_F(HttpServerTest, AnswersAFailingHandlerWith500) {
  auto response = parseResponse(rawExchange(server->port(), "GET /throw HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Internal server error");
}

TEST_F(HttpServerTest, RefusesAPortInUseAndStopsWaiters) {
  HttpServer second("127.0.0.1", server->port(), handler);
  EXPECT_THROW(second.start(), IoError);
  std::thread waiter([&] { server->wait(); });
  server->stop();
  waiter.join();
  server->stop();
}

// Many idle connections neither exhaust the server nor slow it down. They come
// from several loopback addresses, so the per-address limit does not refuse
// them.
TEST_F(HttpServerTest, AnswersAFreshRequestBesideTwoThousandIdleConnections) {
  constexpr int kIdle = 2000;
  constexpr int kSources = 16;
  static_assert(kIdle / kSources < HttpServer::kMaxConnectionsPerAddress);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server->port(), "127.0.1." + std::to_string(1 + i % kSources)));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  RawConnection fresh(server->port());
  ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(parseResponse(fresh.receiveUntil("body=0", 1s)).status, 200);
}

TEST_F(HttpServerTest, LimitsConnectionsPerClientAddress) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (unsigned i = 0; i < HttpServer::kMaxConnectionsPerAddress; ++i) {
    held.push_back(std::make_unique<RawConnection>(server->port(), "127.0.2.1"));
  }
  // Every held connection is served (and so accepted)...
  for (auto& connection : held) {
    ASSERT_TRUE(connection->send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_NE(connection->receiveUntil("body=0", 5s).find("GET /held"), std::string::npos);
  }
  // ...one more from that address is closed at once, and others still get in.
  RawConnection extra(server->port(), "127.0.2.1");
  extra.send("GET /extra HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(extra.closedWithin(5s));
  RawConnection other(server->port(), "127.0.2.2");
  ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(parseResponse(other.receive()).status, 200);
}

// The head deadline runs from the connection's start or the previous reply;
// bytes that trickle in do not extend it.
TEST_F(HttpServerTest, GivesEveryHeadAFixedDeadline) {
  server.reset();
  start({.headDeadline = 300ms});
  RawConnection trickling(server->port());
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !trickling.send("X") || trickling.closedWithin(50ms);
  }
  EXPECT_TRUE(closed);

  RawConnection silent(server->port());
  EXPECT_TRUE(silent.closedWithin(10s));

  // A connection that keeps sending whole requests stays open.
  RawConnection busy(server->port());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(busy.send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_NE(busy.receiveUntil("body=0", 5s).find("GET /" + std::to_string(i)), std::string::npos);
    std::this_thread::sleep_for(100ms);
  }
}

// A handler that waits on the network holds no pool thread, and stopping the
// server ends its wait.
TEST_F(HttpServerTest, RunsNetworkWaitsOffThePoolThread) {
  server.reset();
  start({.poolThreads = 1});
  RawConnection slow(server->port());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  while (handler.waiting == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(parseResponse(rawExchange(server->port(), "GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"))
                .status,
            200);
  handler.release();
  EXPECT_NE(slow.receive().find("GET /slow"), std::string::npos);

  RawConnection stopped(server->port());
  ASSERT_TRUE(stopped.send("GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  while (handler.waiting == 1) std::this_thread::sleep_for(1ms);
  server->stop();
  EXPECT_TRUE(stopped.closedWithin(10s));
}

TEST(HttpServerDualStack, ListensForBothFamiliesOnTheUnspecifiedAddress) {
  if (!testing::insideTestNamespace()) GTEST_SKIP() << "listens on every address: only in a namespace of its own";
  EchoHandler handler;
  HttpServer server("::", 0, handler);
  server.start();
  for (const char* client : {"127.0.0.1", "::1"}) {
    RawConnection connection(server.port(), client, client);
    ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) << client;
    EXPECT_NE(connection.receive().find("client=" + std::string(client)), std::string::npos) << client;
  }
}

}  // namespace
}  // namespace tidecaster
