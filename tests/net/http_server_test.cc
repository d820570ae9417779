#include "net/http_server.h"
#include "net/limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Replies carry a field of this size, as much as a handler may send beside
// its few others (HttpServer::kReplyHeadRoomBytes), so that the tests show
// the room a request head leaves for them.
constexpr std::size_t kReplyFieldBytes = 1 << 10;

// Echoes what it saw. POST bodies up to kBodyLimit are read; "/slow" waits
// on the network until released or the server stops; "/big?n=N" answers N
// bytes.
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
    response.headers.add("X-Room", std::string(kReplyFieldBytes, 'r'));
    if (request.path == "/big") {
      response.body.assign(std::stoul(request.queryParameter("n").value_or("0")), 'b');
      return;
    }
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
// whole body anyway can (the lingering close drains it; a close without it
// resets the connection, which fails the send) and then reads the reply.
TEST_F(HttpServerTest, RefusesADeclaredBodyFromTheHead) {
  RawConnection asking(server->port());
  ASSERT_TRUE(asking.send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 20000000\r\nExpect: 100-continue\r\n\r\n"));
  std::string reply = asking.receive(5s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 40);
  EXPECT_EQ(reply.find("100 Continue"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_EQ(handler.calls, 1);

  // More than the sockets' buffers hold, so that the send must wait for the
  // server to take it.
  RawConnection blind(server->port());
  EXPECT_TRUE(blind.send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 20000000\r\n\r\n" +
                         std::string(20'000'000, 'x')));
  std::string answer = blind.receive(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
}

// Heads whose framing is unsound, or which hold bytes that no field accounts
// for, are answered at once (never after a deadline), with one well-formed
// reply, and the connection closes: a request that a lenient proxy in front
// would have seen in those bytes is never answered.
TEST_F(HttpServerTest, AnswersUnsoundHeadsAtOnceOnceAndCloses) {
  static const std::string kPost = "POST /p HTTP/1.1";
  static const std::string kLastChunk = "0\r\n\r\n";
  struct Case {
    std::string name;
    std::string head;  // after the request line, without the blank line
    int status;
    bool handlerCalled = false;
    std::string line = kPost;
    // The body as the server library would take it, were the head accepted.
    std::string body = std::string(40, '0');
  };
  const std::string host = "Host: h\r\n";
  const std::string cookies = [] {
    std::string text = "Cookie: ";
    for (int i = 0; i < 1000; ++i) text += (i ? "; c" : "c") + std::to_string(i) + "=v";
    return text + "\r\n";
  }();
  const Case cases[] = {
      {"length 2^63", host + "Content-Length: 9223372036854775808\r\n", 413, true},
      {"length 2^64-1", host + "Content-Length: 18446744073709551615\r\n", 413, true},
      {"length 2^63 on a GET", host + "Content-Length: 9223372036854775808\r\n", 413, true, "GET /p HTTP/1.1"},
      {"length 2^64", host + "Content-Length: 18446744073709551616\r\n", 413},
      {"length not a number", host + "Content-Length: 12a\r\n", 400},
      {"two lengths", host + "Content-Length: 0\r\nContent-Length: 40\r\n", 400},
      {"a length not a number after a good one", host + "Content-Length: 0\r\nContent-Length: x\r\n", 400},
      {"length and chunked", host + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", 400, false, kPost,
       kLastChunk},
      {"chunked and length", host + "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n", 400, false, kPost,
       kLastChunk},
      {"xchunked", host + "Transfer-Encoding: xchunked\r\n", 501, false, kPost, kLastChunk},
      {"gzip, chunked", host + "Transfer-Encoding: gzip, chunked\r\n", 501, false, kPost, kLastChunk},
      {"chunked, identity", host + "Transfer-Encoding: chunked, identity\r\n", 501, false, kPost, kLastChunk},
      {"chunked in two fields", host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400, false,
       kPost, kLastChunk},
      {"chunked with a blank after it", host + "Transfer-Encoding: chunked \r\n", 400, false, kPost, kLastChunk},
      {"empty coding", host + "Transfer-Encoding: \r\n", 400, false, kPost, kLastChunk},
      {"blank before a colon", "Host : h\r\n", 400},
      {"tab before a colon", host + "Content-Length\t: 40\r\n", 400},
      {"bare CR in a value", host + "X-A: a\rb\r\n", 400},
      {"bare CR ending a value", host + "X-A: a\r\r\n", 400},
      {"empty name, first", ": x\r\n" + host, 400},
      {"empty name", host + ": x\r\nContent-Length: 40\r\n", 400},
      {"empty name, empty value", host + ":\r\nContent-Length: 40\r\n", 400},
      {"line of NUL", host + std::string("\0x\r\nContent-Length: 40\r\n", 25), 400},
      {"NUL in a value", host + std::string("X-A: a\0b\r\n", 11), 400},
      {"folded value", host + "X-A: a\r\n b\r\n", 400},
      {"name no token", host + "X(A): a\r\n", 400},
      {"method no token", host, 400, false, "P(ST /p HTTP/1.1"},
      {"control in the target", host, 400, false, "GET /a\x01b HTTP/1.1"},
      {"NUL in the target", host, 400, false, std::string("GET /p\0/x HTTP/1.1", 18)},
      {"cookies beyond the memory", host + cookies, 431, false, "GET /p HTTP/1.1"},
      {"chunk line beyond the memory", host + "Transfer-Encoding: chunked\r\n", 400, false, kPost,
       "5;" + std::string(64 << 10, 'e') + "\r\nhello\r\n" + kLastChunk},
  };
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler.calls = 0;
    RawConnection client(server->port());
    ASSERT_TRUE(client.send(c.line + "\r\n" + c.head + "\r\n" + c.body + smuggled));
    std::string reply = client.receive(5s);
    EXPECT_TRUE(client.closedWithin(0ms));
    EXPECT_EQ(parseResponse(reply).status, c.status) << reply.substr(0, 60);
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "a second head: " << reply;
    EXPECT_EQ(reply.find("smuggled"), std::string::npos);
    EXPECT_EQ(handler.calls, c.handlerCalled ? 1 : 0);
  }
  // The server's own answer goes to the connection whose head the library
  // refused, not to another of the same thread whose head is coming in.
  server.reset();
  start({.poolThreads = 1});
  RawConnection coming(server->port());
  ASSERT_TRUE(coming.send("GET /coming HTTP/1.1\r\nHost: h\r\n"));
  RawConnection refused(server->port());
  ASSERT_TRUE(refused.send("GET /p HTTP/1.1\r\n" + host + cookies + "\r\n"));
  EXPECT_EQ(parseResponse(refused.receive(5s)).status, 431);
  ASSERT_TRUE(coming.send("Connection: close\r\n\r\n"));
  EXPECT_EQ(parseResponse(coming.receive(5s)).body, "GET /coming q=- cookie=- client=127.0.0.1 body=0");
  // With another chunked body under way on the thread, the library's own
  // answer to a chunk line beyond the memory stands, and the other body is
  // left alone.
  RawConnection slowChunks(server->port());
  const std::string chunkedHead = kPost + "\r\n" + host + "Transfer-Encoding: chunked\r\n";
  ASSERT_TRUE(slowChunks.send(chunkedHead + "Connection: close\r\n\r\n3\r\nab"));
  RawConnection longLine(server->port());
  ASSERT_TRUE(longLine.send(chunkedHead + "\r\n5;" + std::string(64 << 10, 'e')));
  EXPECT_EQ(parseResponse(longLine.receive(5s)).status, 500);
  ASSERT_TRUE(slowChunks.send("c\r\n" + kLastChunk));
  EXPECT_EQ(parseResponse(slowChunks.receive(5s)).body, "POST /p q=- cookie=- client=127.0.0.1 body=3");
  // Repeated lengths that agree, and the one chunked coding, are served.
  EXPECT_EQ(parseResponse(post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc")).body,
            "POST /p q=- cookie=- client=127.0.0.1 body=3");
  EXPECT_EQ(parseResponse(post("Transfer-Encoding: Chunked\r\n", "3\r\nabc\r\n0\r\n\r\n")).status, 200);
}

// A head of exactly `bytes` bytes (request line, fields, blank line) with
// `fields` entries in all: Host, Connection and a padding field, the rest of
// the given kind: 'h' header fields, 'c' cookies (in one more field), 'q'
// query parameters; 'p' for the padding alone (3 fields).
std::string headOf(std::size_t bytes, char kind, std::size_t fields, std::string_view method = "GET") {
  std::string target = "/head";
  std::string lines = "Host: h\r\nConnection: close\r\n";
  std::size_t extra = fields - 3;
  if (kind == 'c') {
    --extra;
    lines += "Cookie: ";
    for (std::size_t i = 0; i < extra; ++i) lines += (i ? "; c" : "c") + std::to_string(i) + "=v";
    lines += "\r\n";
  }
  for (std::size_t i = 0; kind == 'h' && i < extra; ++i) lines += "X-F" + std::to_string(i) + ": v\r\n";
  for (std::size_t i = 0; kind == 'q' && i < extra; ++i) target += (i ? "&q" : "?q") + std::to_string(i) + "=v";
  std::string head = std::string(method) + " " + target + " HTTP/1.1\r\n" + lines;
  const std::string padding = "X-Pad: \r\n\r\n";
  if (head.size() + padding.size() > bytes) throw std::invalid_argument("head too small for its fields");
  return head + "X-Pad: " + std::string(bytes - head.size() - padding.size(), 'p') + "\r\n\r\n";
}

// Every head within the size and field limits is served, even with a large
// reply; every head over either is answered 431; none is closed unanswered,
// also near and past the library's own memory for a connection.
TEST_F(HttpServerTest, ServesEveryHeadWithinItsLimitsAndAnswersTheRest431) {
  constexpr std::size_t kBytes = limits::kMaxRequestHeadBytes;
  constexpr std::size_t kFields = limits::kMaxRequestHeadFields;
  // The status, or -1 unless the server closed the connection after it.
  auto status = [&](const std::string& head) {
    RawConnection client(server->port());
    client.send(head);
    std::string reply = client.receive(3s);
    return client.closedWithin(0ms) ? parseResponse(reply).status : -1;
  };
  struct Case {
    char kind;
    std::size_t fields;
    std::size_t bytes;
    int status;
  };
  const Case cases[] = {
      {'p', 3, kBytes, 200},          {'p', 3, kBytes + 1, 431},           {'h', kFields, kBytes, 200},
      {'h', kFields + 1, 4096, 431},  {'c', kFields, kBytes, 200},         {'c', kFields + 1, 4096, 431},
      {'q', kFields, kBytes, 200},    {'q', kFields + 1, 4096, 431},       {'q', kFields, kBytes + 1, 431},
      {'q', 8 * kFields, 24 << 10, 431},  // far more parameters than the memory holds
      {'h', 2 * kFields, 8 << 10, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " fields=" + std::to_string(c.fields) + " bytes=" + std::to_string(c.bytes));
    EXPECT_EQ(status(headOf(c.bytes, c.kind, c.fields)), c.status);
  }
  // From below the limit to past the library's memory: an answer every time.
  for (char kind : {'p', 'h'}) {
    std::size_t fields = kind == 'p' ? 3 : kFields;
    for (std::size_t bytes = kBytes - 1000; bytes < 9 * kBytes / 4; bytes += 251) {
      int got = status(headOf(bytes, kind, fields));
      ASSERT_EQ(got, bytes <= kBytes ? 200 : 431) << kind << " " << bytes;
    }
  }
  // One Cookie field that fills the head with the most cookies allowed (the
  // library copies it beside the head); and query parameters in a head
  // without any field (HTTP/1.0), where the request line's count is all.
  std::string cookieHead = "GET /head HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: ";
  for (std::size_t i = 0; i + 3 < kFields; ++i) cookieHead += (i ? "; c" : "c") + std::to_string(i) + "=";
  cookieHead += std::string(kBytes - cookieHead.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(cookieHead.size(), kBytes);
  EXPECT_EQ(status(cookieHead), 200);
  for (std::size_t parameters : {kFields, kFields + 1}) {
    std::string target = "/head";
    for (std::size_t i = 0; i < parameters; ++i) target += (i ? "&q" : "?q") + std::to_string(i) + "=v";
    EXPECT_EQ(status("GET " + target + " HTTP/1.0\r\n\r\n"), parameters <= kFields ? 200 : 431) << parameters;
  }
  // The client of a refused head can still send the body it declared (the
  // close lingers) and then read the answer.
  RawConnection sending(server->port());
  std::string over = headOf(kBytes + 1, 'p', 3, "POST");
  over.insert(over.size() - 2, "Content-Length: 20000000\r\n");
  EXPECT_TRUE(sending.send(over + std::string(20'000'000, 'x')));
  EXPECT_EQ(parseResponse(sending.receive(5s)).status, 431);
  // A head at both limits still leaves room to read a body.
  const std::string length = "Content-Length: 1000\r\n";
  std::string post = headOf(kBytes - length.size(), 'h', kFields - 1, "POST");
  post.insert(post.size() - 2, length);
  ASSERT_EQ(post.size(), kBytes);
  auto reply = parseResponse(rawExchange(server->port(), post + std::string(kBodyLimit, 'x')));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.ends_with("body=1000")) << reply.body;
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

// A body has a deadline from its head that only bytes at the minimum rate
// extend, with a declared length or in chunks: trickled bytes gain nothing,
// while a body at the rate is read whole although it takes longer.
TEST_F(HttpServerTest, GivesEveryBodyADeadlineThatTrickledBytesCannotExtend) {
  server.reset();
  start({.bodyDeadline = 300ms, .minTransferBytesPerSecond = 1000});
  struct Case {
    std::string name;
    std::string head;
    std::string piece;  // sent with the head and then every `every`
    std::chrono::milliseconds every;
    bool served;
  };
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  const Case cases[] = {
      {"declared, trickled", post + "Content-Length: 1000\r\n\r\n", "x", 50ms, false},
      {"chunked, trickled", post + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", 50ms, false},
      {"declared, above the rate", post + "Content-Length: 1000\r\n\r\n", std::string(200, 'x'), 150ms, true},
      {"chunked, above the rate", post + "Transfer-Encoding: chunked\r\n\r\n", "c8\r\n" + std::string(200, 'x') + "\r\n",
       150ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(server->port());
    ASSERT_TRUE(client.send(c.head));
    if (c.served) {
      // Five pieces make the whole body; it takes twice the fixed part.
      for (int i = 0; i < 5; ++i) {
        if (i > 0) std::this_thread::sleep_for(c.every);
        ASSERT_TRUE(client.send(c.piece)) << i;
      }
      if (c.head.find("chunked") != std::string::npos) client.send("0\r\n\r\n");
      EXPECT_TRUE(client.receive().ends_with("body=1000"));
      continue;
    }
    bool closed = false;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && !closed; ++i) closed = !client.send(c.piece) || client.closedWithin(c.every);
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// A client that does not take its reply loses the connection once the
// reply's time has passed; the body earns time at the minimum rate, so a
// reader that keeps up gets the whole of a long one. The bodies are larger
// than the sockets' buffers.
TEST_F(HttpServerTest, GivesEveryReplyADeadline) {
  constexpr std::size_t kBytes = 64 << 20;
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reader" : "no reader");
    server.reset();
    // The reader takes 8 MiB per 100 ms: longer than the fixed part.
    start({.replyDeadline = 300ms, .minTransferBytesPerSecond = reads ? 16u << 20 : 1u << 30});
    RawConnection client(server->port());
    ASSERT_TRUE(client.send("GET /big?n=" + std::to_string(kBytes) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    if (!reads) std::this_thread::sleep_for(1s);
    std::string received;
    for (;;) {
      std::string part = client.receiveAtMost(8 << 20, 2s);
      if (part.empty()) break;
      received += part;
      if (reads) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(parseResponse(received).body.size() == kBytes, reads) << received.size();
  }
}

// With every connection held by slow bodies, a fresh client waits in the
// listen queue only until their deadline has passed.
TEST_F(HttpServerTest, AnswersAFreshClientOnceSlowBodiesAtTheCapRunOutOfTime) {
  constexpr unsigned kCap = 8;
  server.reset();
  start({.bodyDeadline = 500ms, .maxConnections = kCap});
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (unsigned i = 0; i < kCap; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    // Answered, so accepted before the fresh client connects.
    ASSERT_TRUE(slow.back()->send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_NE(slow.back()->receiveUntil("body=0", 5s).find("GET /held"), std::string::npos);
    ASSERT_TRUE(slow.back()->send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\nx"));
  }
  RawConnection fresh(server->port());
  ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  std::string reply;
  for (int i = 0; i < 100 && reply.find("body=0") == std::string::npos; ++i) {
    for (auto& connection : slow) connection->send("x");
    reply += fresh.receiveUntil("body=0", 100ms);
  }
  EXPECT_EQ(parseResponse(reply).status, 200);
}

// Whether the server comes to count exactly this many connections waiting
// for a request. A client may read its reply before the server has seen it
// out, and closed connections leave a moment later: the order in which
// connections wait is settled once the count shows it.
bool settles(HttpServer& server, unsigned waiting) {
  for (int i = 0; i < 5000 && server.connectionsWaiting() != waiting; ++i) std::this_thread::sleep_for(1ms);
  return server.connectionsWaiting() == waiting;
}

// Near its limit the server makes room for a new connection by closing one
// that waits for its next request, the longest waiting first. A connection in
// the middle of a request (its head coming in, even by its first bytes only,
// or its handler running) is never closed so, however long it has been open.
TEST_F(HttpServerTest, MakesRoomByClosingTheLongestWaitingConnection) {
  constexpr unsigned kCap = 8;  // room for 7; the 8th makes room
  server.reset();
  start({.maxConnections = kCap, .poolThreads = 2});
  RawConnection headComing(server->port());
  ASSERT_TRUE(headComing.send("GET /head HTTP/1.1\r\nHost: h\r\n"));
  RawConnection firstBytes(server->port());
  ASSERT_TRUE(firstBytes.send("GE"));
  // Its handler's request came right behind an answered one: it began to
  // wait, and its next request was in at once.
  RawConnection handlerRuns(server->port());
  ASSERT_TRUE(handlerRuns.send("GET /before HTTP/1.1\r\nHost: h\r\n\r\nGET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  while (handler.waiting == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(settles(*server, 1));  // the one that sent its first bytes only
  auto answered = [&](RawConnection& connection, const std::string& path) {
    EXPECT_TRUE(connection.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n")) << path;
    return connection.receiveUntil("body=0", 5s).find("GET " + path) != std::string::npos;
  };
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (unsigned i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(server->port()));
    ASSERT_TRUE(answered(*waiting.back(), "/idle" + std::to_string(i)));
    ASSERT_TRUE(settles(*server, 2 + i));
  }
  // Each newcomer closes the longest waiting of those that wait; the
  // newcomer itself waits for its next request afterwards.
  std::vector<std::unique_ptr<RawConnection>> fresh;
  for (int i = 0; i < 2; ++i) {
    fresh.push_back(std::make_unique<RawConnection>(server->port()));
    EXPECT_TRUE(answered(*fresh.back(), "/fresh" + std::to_string(i)));
    EXPECT_TRUE(waiting[i]->closedWithin(5s)) << i;
    EXPECT_FALSE(waiting[i + 1]->closedWithin(50ms)) << i;
  }
  EXPECT_EQ(server->connectionsClosedForRoom(), 2u);
  // The requests under way were left alone.
  ASSERT_TRUE(headComing.send("\r\n"));
  EXPECT_NE(headComing.receiveUntil("body=0", 5s).find("GET /head"), std::string::npos);
  ASSERT_TRUE(firstBytes.send("T /first HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_NE(firstBytes.receiveUntil("body=0", 5s).find("GET /first"), std::string::npos);
  handler.release();
  EXPECT_NE(handlerRuns.receiveUntil("GET /slow", 5s).find("GET /slow"), std::string::npos);
}

// A handler that waits on the network holds no pool thread, no deadline cuts
// its connection meanwhile, and stopping the server ends its wait.
TEST_F(HttpServerTest, RunsNetworkWaitsOffThePoolThread) {
  server.reset();
  start({.headDeadline = 200ms, .bodyDeadline = 200ms, .replyDeadline = 200ms, .poolThreads = 1});
  RawConnection slow(server->port());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  while (handler.waiting == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(parseResponse(rawExchange(server->port(), "GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"))
                .status,
            200);
  // While the handler has the request, the client's deadlines do not run.
  std::this_thread::sleep_for(500ms);
  handler.release();
  EXPECT_NE(slow.receive().find("GET /slow"), std::string::npos);

  RawConnection stopped(server->port());
  ASSERT_TRUE(stopped.send("GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  while (handler.waiting == 1) std::this_thread::sleep_for(1ms);
  server->stop();
  EXPECT_TRUE(stopped.closedWithin(10s));
}

// Clients on addresses that the suite's "peers" namespace makes local
// (10.77.0.0/24, 2001:db8:77:1::/64 and 2001:db8:77:2::/64 on its loopback
// device), against a server on "::" that takes both families; elsewhere
// these skip.
class HttpServerPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::insideTestNamespace()) GTEST_SKIP() << "needs the suite's network namespace";
    server = std::make_unique<HttpServer>("::", 0, handler);
    server->start();
  }
  // A connection from source to target that the server answered, so holds.
  std::unique_ptr<RawConnection> held(const std::string& source, const std::string& target) {
    auto connection = std::make_unique<RawConnection>(server->port(), source, target);
    EXPECT_TRUE(connection->send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n")) << source;
    EXPECT_NE(connection->receiveUntil("body=0", 5s).find("GET /held"), std::string::npos) << source;
    return connection;
  }

  EchoHandler handler;
  std::unique_ptr<HttpServer> server;
};

// One peer holds at most its share of connections however many addresses it
// spreads them over: an IPv4 address, an IPv6 /64, or all of loopback (127/8,
// ::1, and 127/8 as IPv4-mapped on the dual-stack listener). Further ones from
// it are closed at once, and others still get in: the IPv6 forms that carry a
// loopback or private IPv4 address (6to4, translated, IPv4-compatible,
// Teredo) among them, which are neither loopback nor that address.
TEST_F(HttpServerPeers, LimitsConnectionsPerPeer) {
  using Endpoint = std::pair<std::string, std::string>;  // source, target
  struct Case {
    std::string name;
    std::function<Endpoint(unsigned)> member;
    std::vector<Endpoint> outsiders;
  };
  const Case cases[] = {
      {"one IPv4 address", [](unsigned) { return Endpoint{"10.77.0.2", "10.77.0.1"}; },
       {{"10.77.0.3", "10.77.0.1"}, {"2002:a4d:2::1", "::1"}, {"64:ff9b::a4d:2", "::1"}, {"::a4d:2", "::1"},
        {"2001:0:4136:e378:8000:63bf:f5b2:fffd", "::1"}}},
      {"one IPv6 network",
       [](unsigned i) { return Endpoint{"2001:db8:77:1::" + std::to_string(i + 2), "2001:db8:77:1::1"}; },
       {{"2001:db8:77:2::2", "2001:db8:77:1::1"}}},
      {"loopback",
       [](unsigned i) {
         return i % 3 == 0 ? Endpoint{"::1", "::1"} : Endpoint{"127.0." + std::to_string(i % 7) + ".9", "127.0.0.1"};
       },
       {{"10.77.0.3", "127.0.0.1"}, {"2002:7f00:1::1", "::1"}, {"64:ff9b::7f00:1", "::1"}, {"::7f00:1", "::1"},
        {"2001:0:4136:e378:8000:63bf:80ff:fffe", "::1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (unsigned i = 0; i < HttpServer::kMaxConnectionsPerPeer; ++i) {
      auto [source, target] = c.member(i);
      connections.push_back(held(source, target));
    }
    // Each further one is refused, also once a refused one has closed: a
    // refused connection gives back no share that it never had.
    auto [source, target] = c.member(HttpServer::kMaxConnectionsPerPeer);
    for (int i = 0; i < 4; ++i) {
      RawConnection extra(server->port(), source, target);
      extra.send("GET /extra HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(extra.receive(5s), "") << i;
      EXPECT_TRUE(extra.closedWithin(0ms)) << i;
    }
    for (const auto& [outsider, at] : c.outsiders) {
      RawConnection other(server->port(), outsider, at);
      ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) << outsider;
      EXPECT_EQ(parseResponse(other.receive()).status, 200) << outsider;
    }
    // Closed connections give their share back.
    connections.clear();
    EXPECT_NE(held(source, target), nullptr);
  }
}

// At the server's limit the connection that gives way is one of the peer
// that holds the most connections, the longest waiting of its own, even when
// another peer's connection has waited longer; peers are told apart as for
// their share (an IPv6 client by its /64).
TEST_F(HttpServerPeers, MakesRoomFromThePeerThatHoldsTheMost) {
  constexpr unsigned kCap = 8;  // room for 7
  server.reset();
  server = std::make_unique<HttpServer>("::", 0, handler, HttpServer::Settings{.maxConnections = kCap});
  server->start();
  struct Case {
    std::string name;
    std::string light;  // holds two connections, the longest waiting
    std::string heavy;  // holds five
    std::string target;
  };
  const Case cases[] = {
      {"IPv4", "10.77.0.2", "10.77.0.3", "10.77.0.1"},
      {"IPv6", "2001:db8:77:2::2", "2001:db8:77:1::", "2001:db8:77:1::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawConnection>> light;
    std::vector<std::unique_ptr<RawConnection>> heavy;
    for (unsigned i = 0; i < 2; ++i) {
      light.push_back(held(c.light, c.target));
      ASSERT_TRUE(settles(*server, i + 1));
    }
    for (unsigned i = 0; i < 5; ++i) {
      // Several addresses of one /64 are one peer.
      std::string source = c.heavy.find(':') == std::string::npos ? c.heavy : c.heavy + std::to_string(10 + i);
      heavy.push_back(held(source, c.target));
      ASSERT_TRUE(settles(*server, i + 3));
    }
    RawConnection fresh(server->port(), "10.77.0.4", "10.77.0.1");
    ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(parseResponse(fresh.receive(5s)).status, 200);
    EXPECT_TRUE(heavy.front()->closedWithin(5s));
    for (auto& connection : light) EXPECT_FALSE(connection->closedWithin(50ms));
    for (std::size_t i = 1; i < heavy.size(); ++i) EXPECT_FALSE(heavy[i]->closedWithin(0ms)) << i;
  }
}

// Many idle connections neither exhaust the server nor slow it down. They come
// from several addresses, so the per-peer limit does not refuse them.
TEST_F(HttpServerPeers, AnswersAFreshRequestBesideTwoThousandIdleConnections) {
  constexpr int kIdle = 2000;
  constexpr int kSources = 16;
  static_assert(kIdle / kSources < HttpServer::kMaxConnectionsPerPeer);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(
        std::make_unique<RawConnection>(server->port(), "10.77.0." + std::to_string(10 + i % kSources), "10.77.0.1"));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  RawConnection fresh(server->port());
  ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(parseResponse(fresh.receiveUntil("body=0", 1s)).status, 200);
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
