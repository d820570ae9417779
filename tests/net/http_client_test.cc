/*
 * Runs the HTTP client over real loopback connections and checks what reaches the server, what
 * comes back and how an exchange fails. Cases send through the fixture's client to its server, or
 * to a raw server whose handler writes the exact bytes of an answer. Failures are compared by
 * cause type and message text, so a changed wording breaks tests here. Where a case depends on an
 * exchange being in flight, it first waits until the server has seen the request, and only then
 * stops the client or the caller.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "net/limits.h"
#include "net_test_support.h"
#include "testing/process.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

// The test's own body cap: the sizes below sit at its edges.
constexpr std::int64_t kCap = 64 << 10;

// A loopback port whose accept queue is full, so a new connection never
// completes its handshake.
class FullBacklog {
 public:
  // Fills the queue in three steps that depend on their order: bind and listen, read back the
  // port, then open more connections than the queue takes. Nothing ever calls accept, so a place
  // once taken is not given back.
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one. getsockname then writes the chosen port
    // into the same structure, which the connects below reuse as their destination.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // With a backlog of 0 the queue has room for very few connections, so four attempts are enough
    // to leave the later ones waiting.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect that finds the queue full would otherwise hold up the
      // constructor itself.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
      // Gives each handshake up to 100 ms to complete before the next one starts. A filler that no
      // longer fits just runs into this limit, which is expected and not checked.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      // Kept open until the destructor, so the queue stays occupied for as long as the object
      // lives.
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_;
  int port_;
  std::vector<int> fillers_;
};

// A port on which nothing listens: from below the ephemeral range, where no
// other test's server is given a port.
int closedPort() { return testing::freePort(); }

// Compares whole sets of header names, so a header that libcurl adds by itself, such as its
// default Accept, fails the test just as a missing one does.
TEST_F(HttpClientTest, SendsExactlyTheListedHeaders) {
  ClientRequest plain = get("/");
  client.send(plain, 1000);

  ClientRequest accepting = get("/");
  accepting.setHeader("Accept", "text/html");
  // The second call for the same name replaces the first: the server must see
  // "application/rss+xml" alone.
  accepting.setHeader("Accept", "application/rss+xml");
  accepting.setHeader("X-Empty", "");
  client.send(accepting, 1000);

  ClientRequest post = get("/");
  post.method = "POST";
  post.followRedirects = false;
  post.headers = {{"Content-Type", "application/json"}, {"X-RSS-Delivery-ID", "d-1"}};
  post.body = pattern(2 << 20);  // past curl's threshold for "Expect: 100-continue"
  client.send(post, 1000);

  // Copies the POST and drops only its headers, which shows that no Content-Type is made up for a
  // body; libcurl would by default label it as form data.
  ClientRequest bare = post;
  bare.headers.clear();
  bare.body = "{}";
  client.send(bare, 1000);

  // The sends ran one after another on this thread, so the index of a request is the order in
  // which it was sent.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  using Names = std::set<std::string>;
  EXPECT_EQ(requests[0].headerNames(), (Names{"Host", "User-Agent", "Accept-Encoding"}));
  EXPECT_EQ(requests[1].headerNames(),
            (Names{"Host", "User-Agent", "Accept-Encoding", "Accept", "X-Empty"}));
  EXPECT_EQ(requests[1].header("Accept"), "application/rss+xml");
  EXPECT_EQ(requests[1].header("X-Empty"), "");
  EXPECT_EQ(requests[2].headerNames(),
            (Names{"Host", "User-Agent", "Accept-Encoding", "Content-Type", "Content-Length",
                   "X-RSS-Delivery-ID"}));
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].body, *post.body);
  EXPECT_EQ(requests[3].headerNames(),
            (Names{"Host", "User-Agent", "Accept-Encoding", "Content-Length"}));
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), "Tidecaster/1.0");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldBreakTheRequest) {
  const std::vector<HttpHeader> refused = {{"X-Id", "a\r\nX-Injected: 1"},
                                           {"X-Id", "a\nb"},
                                           {"X-Id", "a\rb"},
                                           {"X-Id", std::string("a\0b", 3)},
                                           {"X-Id", "\u20AC"},  // no ISO-8859-1 byte for it
                                           {"X Id", "a"},
                                           {"X-Id:", "a"},
                                           {"", "a"}};
  // Both ways of sending must throw ArgumentError for the same header. One header per request
  // makes sure that each case is refused for its own sake.
  for (const auto& header : refused) {
    ClientRequest request = get("/");
    request.headers = {header};
    EXPECT_THROW(client.send(request, 1000), ArgumentError) << header.first << header.second;
    EXPECT_THROW(client.open(request, 1s), ArgumentError);
  }
  // The refusal has to come before anything is sent, so the server has no request at all after the
  // whole loop.
  EXPECT_TRUE(server.requests().empty());
}

// Header text is UTF-8 inside the program and one byte per character on the wire. The letter
// U+00E9 takes two bytes in a string here, but arrives at the server as the single byte E9.
TEST_F(HttpClientTest, HeaderValuesAreLatin1TextBothWays) {
  EXPECT_EQ(client.send(get("/latin"), 1000).header("X-Latin"), "caf\u00E9");
  ClientRequest request = get("/");
  request.setHeader("If-None-Match", "\"caf\u00E9\"");
  client.send(request, 1000);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("If-None-Match"), "\"caf\xE9\"");
}

TEST(HeaderValues, EachByteIsOneCodePoint) {
  // Bytes from 80 up grow to two bytes of UTF-8, 80 becoming C2 80 and FF becoming C3 BF, while 7F
  // stays as it is.
  EXPECT_EQ(headerText("a\x80\xFF\x7F"), "a\u0080\u00FF\x7F");
  // The way back yields no value, rather than a replacement character, when a code point has no
  // single byte, the input is not valid UTF-8, or the byte would end or cut the header line. Empty
  // text is valid and stays empty.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"plain", "plain"},
      {"\u0080\u00FF", "\x80\xFF"},
      {"", ""},
      {"\u0100", std::nullopt},      // beyond ISO-8859-1
      {"\u20AC", std::nullopt},
      {"a\rb", std::nullopt},         // would break the request
      {"a\nb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"\xC3", std::nullopt},         // not UTF-8
      {"\xC1\xBF", std::nullopt},     // overlong
      {"\xC3(", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(headerBytes(text), bytes) << text;
}

TEST_F(HttpClientTest, ReturnsEveryStatusWithHeadersBodyAndFinalUrl) {
  ClientResponse response = client.send(get("/headers"), 1000);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
  // Names are looked up without regard to case, and of a repeated field the first value is
  // returned.
  EXPECT_EQ(response.header("x-TWICE"), "first");
  EXPECT_EQ(response.header("Content-Length"), "7");
  EXPECT_EQ(response.header("Retry-After"), std::nullopt);
  EXPECT_EQ(response.finalUrl, server.url("/headers"));
}

// Trailer fields after a chunked body are no part of the head: the answer
// keeps the fields of its head, and a head just within its cap stays within
// it however long the trailer fields are.
TEST_F(HttpClientTest, KeepsTheHeadWhenTrailerFieldsFollowTheBody) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n"
      "Connection: close\r\n";
  std::string padding;
  // Each round adds a line of exactly 8192 bytes: 11 for the name and separator, 8179 of filler
  // and 2 for the line end. The loop stops when one more line would reach the cap, so the head
  // ends up below it with at most 8192 bytes to spare.
  while (head.size() + padding.size() + 8192 < limits::kMaxResponseHeadBytes) {
    padding += "X-Padding: " + std::string(8192 - 13, 'p') + "\r\n";
  }
  padding += "\r\n";
  TestHttpServer raw([&](TestHttpServer::Exchange& exchange) {
    std::string trailer;
    // Ten lines of 1014 bytes make 10140, more than the space left under the cap. If trailer
    // fields were counted as part of the head, this answer would therefore be refused.
    for (int i = 0; i < 10; ++i) trailer += "X-Checksum: " + std::string(1000, '1') + "\r\n";
    // One chunk of five bytes, then the zero chunk that ends the body, then the trailer fields and
    // the empty line that closes them.
    exchange.write(head + padding + "5\r\nhello\r\n0\r\n" + trailer + "\r\n");
  });
  ClientRequest request;
  request.url = raw.url("/");
  ClientResponse response = client.send(request, 1000);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.header("Content-Type"), "text/plain");
  EXPECT_EQ(response.header("X-Checksum"), std::nullopt);
}

// libcurl takes many malformed status lines and reports a status of its own
// making (0, 1, 8, 2223, negative ones): such an answer is a failed exchange,
// also for a caller that reads the head first.
TEST_F(HttpClientTest, FailsOnAStatusLineThatGivesNoTrustworthyStatus) {
  // The server's thread may still answer the previous case's request while
  // the next case is set.
  std::mutex replyLock;
  // Shared between the test thread, which sets it for each case, and the server's handler, which
  // reads it. Both sides hold replyLock while they touch it.
  std::string reply;
  TestHttpServer raw([&](TestHttpServer::Exchange& exchange) {
    std::unique_lock lock(replyLock);
    // Copied under the lock and written after its release, so a slow write to the socket does not
    // keep the test thread from setting the next case.
    std::string bytes = reply;
    lock.unlock();
    exchange.write(bytes);
  });
  ClientRequest request;
  request.url = raw.url("/");
  const char* refused[] = {
      "HTTP/20\n\n",
      "HTTP/22223\n\nbody",
      "HTTP/2 -2072745074\r\n\r\n",
      "HTTP/2 1\r\n\r\n",
      "HTTP/2 8 Eight\r\n\r\n",
      "HTTP/2 099 Low\r\n\r\n",
      "HTTP/2 2000\r\n\r\n",
      "HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/2 0\r\n\r\n",
      // libcurl ends the interim head at the line that starts with CR, and reads 307.
      "HTTP/1.1 100 Continue\r\n\rX\r\nHTTP/1.1  307 Odd\r\nContent-Length: 0\r\n\r\n",
  };
  // Each answer is fetched twice, once as a whole and once through open, which must fail on the
  // head itself instead of handing out a stream with a doubtful status.
  for (const char* bytes : refused) {
    SCOPED_TRACE(bytes);
    {
      std::lock_guard lock(replyLock);
      reply = bytes;
    }
    EXPECT_EQ(exchangeFailure([&] { client.send(request, 1000); }).message(),
              "IoError: Invalid HTTP status line");
    EXPECT_EQ(exchangeFailure([&] { client.open(request, 10s); }).message(),
              "IoError: Invalid HTTP status line");
  }
  struct Accepted {
    const char* bytes;
    int status;
  };
  // The counterpart to the refused lines: a missing reason phrase, a reason joined to the number,
  // and an interim 100 before the real head are all tolerated, and the status is that of the final
  // head.
  const Accepted accepted[] = {
      {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200},
      {"HTTP/1.0 599 Edge\r\nContent-Length: 2\r\n\r\nok", 599},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201},
      {"HTTP/2 404\r\nContent-Length: 2\r\n\r\nok", 404},
      {"HTTP/1.1 201Created\r\nContent-Length: 2\r\n\r\nok", 201},
      // libcurl ends the interim head at the line that starts with CR.
      {"HTTP/1.1 100 Continue\r\n\rX\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.bytes);
    {
      std::lock_guard lock(replyLock);
      reply = c.bytes;
    }
    ClientResponse response = client.send(request, 1000);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(client.open(request, 10s).status(), c.status);
  }
}

TEST_F(HttpClientTest, KeepsBodiesUpToTheCapExactly) {
  struct Case {
    std::string target;
    std::int64_t cap;
    std::size_t size;
    bool fits;
  };
  // The cap is 65536 bytes, so the pairs lie exactly on it and one byte above. Fixed bodies
  // announce their length, while chunked ones only reveal it as they arrive, so the two exceed the
  // cap at different points. A cap of 0 still admits an empty body.
  const std::vector<Case> cases = {
      {"/fixed/65536", kCap, 65536, true},
      {"/fixed/65537", kCap, 65537, false},
      {"/chunked/65536", kCap, 65536, true},
      {"/chunked/65537", kCap, 65537, false},
      {"/chunked/200000", kCap, 200000, false},
      {"/fixed/0", 0, 0, true},
      {"/chunked/1", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.fits) {
      ClientResponse response = client.send(get(c.target), c.cap);
      EXPECT_EQ(response.body, pattern(c.size));
      // The buffer may not grow past the cap, even though a string normally grows by more than it
      // needs. The 30 allows for the space a string holds inside itself, which it reports as
      // capacity even when the cap is 0.
      EXPECT_LE(response.body.capacity(), std::max<std::size_t>(c.cap, 30));
    } else {
      ExchangeError failure = exchangeFailure([&] { client.send(get(c.target), c.cap); });
      EXPECT_STREQ(failure.cause().typeName(), "ArgumentError");
      EXPECT_EQ(failure.message(),
                "ArgumentError: Buffering capacity " + std::to_string(c.cap) + " exceeded");
    }
  }
  // A large cap is not reserved up front.
  ClientResponse small = client.send(get("/fixed/10"), 5 << 20);
  // Ten bytes under a cap of 5 MiB must not cost a buffer of that size, so the capacity has to
  // follow what arrived.
  EXPECT_LT(small.body.capacity(), 4096u);
}

TEST_F(HttpClientTest, RefusesAnOverLongDeclaredLengthBeforeTheBody) {
  // The server sends no body byte and holds the connection: only the head can
  // have ended the exchange, well before the total timeout.
  ExchangeError failure =
      exchangeFailure([&] { client.send(get("/declared/65537"), kCap); });
  EXPECT_EQ(failure.message(), "ArgumentError: Buffering capacity 65536 exceeded");
  EXPECT_TRUE(server.waitForClientCloses(1));

  // A declared length says nothing about a body on HEAD, 204 and 304.
  ClientRequest head = get("/status/200");
  head.method = "HEAD";
  EXPECT_EQ(client.send(head, kCap).status, 200);
  EXPECT_EQ(client.send(get("/status/204"), kCap).status, 204);
  EXPECT_EQ(client.send(get("/status/304"), kCap).status, 304);
}

// With acceptSuccessHead set, a 200 is decided once its head is in. Whatever then goes wrong with
// the body no longer throws, but returns the bytes received so far, up to the cap, and sets
// truncated.
TEST_F(HttpClientTest, AcceptsASuccessfulHeadWhateverItsBodyDoesAfterwards) {
  struct Case {
    std::string target;
    std::string body;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"/fixed/65536", pattern(65536), false},
      {"/fixed/65537", pattern(65536), true},  // runs past the cap
      {"/fixed/200000", pattern(65536), true},
      {"/chunked/200000", pattern(65536), true},
      {"/declared/1000000", "", true},      // declares more than the cap, then stalls
      {"/partial", "0123456789", true},     // stalls after ten bytes
      {"/broken", "0123456789", true},      // breaks off after ten bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ClientRequest request = get(c.target);
    request.acceptSuccessHead = true;
    ClientResponse response = client.send(request, kCap);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.truncated, c.truncated);
  }
  // Any other status keeps the usual rules: over the cap, or out of time.
  ClientRequest failing = get("/status/500");
  failing.acceptSuccessHead = true;
  ExchangeError failure = exchangeFailure([&] { client.send(failing, kCap); });
  EXPECT_EQ(failure.message(), "ArgumentError: Buffering capacity 65536 exceeded");
  ClientRequest stalling = get("/held/500", 300ms);
  stalling.acceptSuccessHead = true;
  // The cap of 1 MiB is large enough to stay out of the way, so the 300 ms timeout is what ends
  // this exchange.
  failure = exchangeFailure([&] { client.send(stalling, 1 << 20); });
  EXPECT_EQ(failure.message(), "TimeoutError: Total timeout 300 ms elapsed");
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTen) {
  const std::size_t hops = limits::kMaxRedirects;
  ClientResponse followed = client.send(get("/redirect/" + std::to_string(hops)), 1000);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "done");
  EXPECT_EQ(followed.finalUrl, server.url("/redirect/0"));
  // Following n redirects takes n + 1 requests, because the final answer needs one of its own.
  EXPECT_EQ(server.requests().size(), hops + 1);

  ExchangeError tooMany = exchangeFailure([&] { client.send(get("/redirect/" + std::to_string(hops + 1)), 1000); });
  EXPECT_EQ(tooMany.message(), "IoError: Maximum (" + std::to_string(hops) + ") redirects followed");
  // The chain that is one too long is followed to the limit and fails there, so it adds another n
  // + 1 requests, and its last target is never asked for.
  EXPECT_EQ(server.requests().size(), 2 * (hops + 1));

  // A redirect may not leave HTTP: a Location with the file scheme ends the exchange with an error
  // instead of reading the local file.
  ExchangeError otherProtocol =
      exchangeFailure([&] { client.send(get("/to/file:///etc/passwd"), 1000); });
  EXPECT_STREQ(otherProtocol.cause().typeName(), "IoError");
}

// libcurl 7.88 frees the headers of a transfer but keeps a pointer to the
// last one, and a later transfer on the same handle that opens with a folded
// line writes through it: an answer reached by a redirect must come out as it
// does when asked for directly (the sanitizer flavour sees the write).
TEST_F(HttpClientTest, AnAnswerThatOpensWithAFoldedLineComesOutTheSameAfterARedirect) {
  std::string answer;
  TestHttpServer raw([&](TestHttpServer::Exchange& exchange) {
    exchange.write(exchange.request().target == "/hop" ? httpReply(302, "", {{"Location", "/answer"}}) : answer);
  });
  // Turns either result into text, status and body on success or the failure's message otherwise.
  // The test requires only that both paths agree, and does not fix which result libcurl gives for
  // a folded first line.
  auto outcome = [&](std::string_view target) {
    ClientRequest request;
    request.url = raw.url(target);
    try {
      ClientResponse response = client.send(request, 1000);
      return std::to_string(response.status) + " " + response.body;
    } catch (const ExchangeError& failure) {
      return failure.message().value_or("");
    }
  };
  // Each line starts with a space or a tab, which marks it as the continuation of a header,
  // although no header comes before it.
  for (const char* folded : {" :", "\tfolded", " X-Folded: on"}) {
    SCOPED_TRACE(folded);
    answer = std::string("HTTP/1.1 200 OK\r\n") + folded + "\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(outcome("/hop"), outcome("/answer"));
  }
}

TEST_F(HttpClientTest, FollowsOnlyTheFiveRedirectStatuses) {
  for (int status : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
    SCOPED_TRACE(status);
    const std::size_t before = server.requests().size();
    ClientResponse response = client.send(get("/moved/" + std::to_string(status)), 1000);
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A followed status is replaced by the 200 of the landing page. The others are returned as
    // they are, with the original URL and after a single request.
    EXPECT_EQ(response.status, redirect ? 200 : status);
    EXPECT_EQ(response.finalUrl, server.url(redirect ? "/landing" : "/moved/" + std::to_string(status)));
    EXPECT_EQ(server.requests().size(), before + (redirect ? 2 : 1));
  }
  // 303, and a POST answered by 301 or 302, go on as GET; 307 and 308 keep
  // the method and the body.
  struct Hop {
    int status;
    std::string method;
    std::string body;
  };
  for (const Hop& hop : {Hop{303, "GET", ""}, Hop{301, "GET", ""}, Hop{307, "POST", "{}"}, Hop{308, "POST", "{}"}}) {
    SCOPED_TRACE(hop.status);
    ClientRequest post = get("/moved/" + std::to_string(hop.status));
    post.method = "POST";
    post.body = "{}";
    EXPECT_EQ(client.send(post, 1000).status, 200);
    // The POST itself is recorded first, so the last request is the one made after the redirect.
    ReceivedRequest landing = server.requests().back();
    EXPECT_EQ(landing.target, "/landing");
    EXPECT_EQ(landing.method, hop.method);
    EXPECT_EQ(landing.body, hop.body);
    // Content-Length has to go together with the body: a GET that still carried the length of the
    // dropped "{}" would announce bytes that never come.
    EXPECT_EQ(landing.header("Content-Length").has_value(), !hop.body.empty());
  }
}

// The head allowance holds for each response on its own: a chain of legal
// heads succeeds however much they add up to.
TEST_F(HttpClientTest, CapsEachResponseHeadOnItsOwn) {
  // Lines of about 1 KiB: curl takes no single line over 100 KiB.
  auto filler = [](std::uint64_t bytes) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Rounds up to whole lines, so 2048 bytes give two headers and 2049 give three. Names and
    // separators come on top, which makes the head slightly larger than asked for.
    for (std::uint64_t i = 0; i * 1024 < bytes; ++i) {
      headers.emplace_back("X-Filler-" + std::to_string(i), std::string(1024, 'f'));
    }
    return headers;
  };
  // Three quarters of the cap leaves room for those extra bytes in one head, while two such heads
  // together already exceed the cap. The chain of three would thus fail if the count were not
  // restarted for each response.
  const std::uint64_t legal = limits::kMaxResponseHeadBytes * 3 / 4;
  // Maps a request target to its Location and the size of its head. An empty Location marks a
  // final answer, which the handler sends as 200 instead of 302.
  const std::map<std::string, std::pair<std::string, std::uint64_t>> routes = {
      {"/first", {"/second", legal}}, {"/second", {"/last", legal}}, {"/last", {"", legal}},
      {"/over", {"", limits::kMaxResponseHeadBytes + 1024}}};
  TestHttpServer heads([&](TestHttpServer::Exchange& exchange) {
    const auto& [location, bytes] = routes.at(exchange.request().target);
    auto headers = filler(bytes);
    if (!location.empty()) headers.emplace_back("Location", location);
    exchange.write(httpReply(location.empty() ? 200 : 302, "done", headers));
  });
  ClientRequest request;
  request.url = heads.url("/first");
  ClientResponse chain = client.send(request, 1000);
  EXPECT_EQ(chain.status, 200);
  EXPECT_EQ(chain.finalUrl, heads.url("/last"));
  EXPECT_EQ(chain.body, "done");

  request.url = heads.url("/over");
  EXPECT_EQ(exchangeFailure([&] { client.send(request, 1000); }).message(),
            "IoError: Response header section exceeds " + std::to_string(limits::kMaxResponseHeadBytes) + " bytes");
}

TEST_F(HttpClientTest, LeavesRedirectsAloneWhenSwitchedOff) {
  // The server takes what follows "/to/" as the Location, so the double slash yields
  // "/redirect/0".
  ClientRequest request = get("/to//redirect/0");
  request.followRedirects = false;
  ClientResponse response = client.send(request, 1000);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"), "/redirect/0");
  EXPECT_EQ(response.finalUrl, server.url("/to//redirect/0"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, DecodesGzipAndCapsTheDecodedBytes) {
  // The decoded body is exactly as long as the cap, so it still fits. The Content-Encoding header
  // stays visible although the body has been decoded.
  ClientResponse response = client.send(get("/gzip/100000"), 100000);
  EXPECT_EQ(response.body, std::string(100000, 'a'));
  EXPECT_EQ(response.header("Content-Encoding"), "gzip");

  // The compressed form is far smaller than the 65536 cap. The failure below can therefore come
  // only from counting decoded bytes.
  ASSERT_LT(gzip(std::string(100000, 'a')).size(), 1000u);
  ExchangeError failure = exchangeFailure([&] { client.send(get("/gzip/100000"), kCap); });
  EXPECT_EQ(failure.message(), "ArgumentError: Buffering capacity 65536 exceeded");
}

TEST_F(HttpClientTest, ReportsTheTotalTimeoutOfTheRequest) {
  // The timeout covers the whole exchange: one target never gets an answer, the other stalls after
  // part of its body. The partial body is not returned, since acceptSuccessHead is not set.
  for (const char* target : {"/stall", "/partial"}) {
    SCOPED_TRACE(target);
    ExchangeError failure = exchangeFailure([&] { client.send(get(target, 300ms), 1 << 20); });
    EXPECT_STREQ(failure.cause().typeName(), "TimeoutError");
    EXPECT_EQ(failure.message(), "TimeoutError: Total timeout 300 ms elapsed");
  }
}

TEST_F(HttpClientTest, ReportsTheConnectTimeout) {
  // A client of its own, because the connect timeout is a setting of the client and not of the
  // request. It has to be started before it can send.
  HttpClient quick(HttpClient::Settings{.connectTimeout = 300ms});
  quick.start();
  FullBacklog full;
  ClientRequest direct;
  direct.url = full.url();
  // Also after a first hop whose connection was made.
  for (const ClientRequest& request : {direct, get("/to/" + full.url())}) {
    SCOPED_TRACE(request.url);
    ExchangeError failure = exchangeFailure([&] { quick.send(request, 1000); });
    EXPECT_STREQ(failure.cause().typeName(), "SocketTimeoutError");
    EXPECT_EQ(failure.message(), "SocketTimeoutError: Connect Timeout");
    // A connect timeout must not be taken for a refused local address, although the target here is
    // a loopback address.
    EXPECT_FALSE(HttpClient::refusedLocalTarget(failure));
  }
}

TEST_F(HttpClientTest, ConnectsToLocalTargetsOnlyWhereTheRequestAllows) {
  using Reach = ClientRequest::Reach;
  TestHttpServer server6(serveRoute, "::1");
  // Begins at the IPv4 server and ends at the IPv6 one, so the two hops have different addresses
  // and ports and can be allowed or refused separately.
  const std::string viaRedirect = server.url("/to/" + server6.url("/"));
  const IpEndpoint here{*parseIpAddress("127.0.0.1"), server.port()};
  const IpEndpoint here6{*parseIpAddress("::1"), server6.port()};
  // Has the right address with the wrong port, to show that an exception must match in both.
  const IpEndpoint otherPort{here.address, server6.port()};
  struct Case {
    std::string url;
    Reach reach;
    std::optional<IpEndpoint> exception;
    std::optional<std::string> refused;  // "" when either loopback address may be named
  };
  const std::vector<Case> cases = {
      {server.url("/"), Reach::kPublicOnly, std::nullopt, "127.0.0.1"},
      {server6.url("/"), Reach::kPublicOnly, std::nullopt, "::1"},
      {"http://localhost:" + std::to_string(server.port()) + "/", Reach::kPublicOnly, std::nullopt, ""},
      {viaRedirect, Reach::kPublicOnly, std::nullopt, "127.0.0.1"},
      // The operator's own URL is local, so its redirects may be too.
      {viaRedirect, Reach::kConfiguredUrl, std::nullopt, std::nullopt},
      // The exception opens one address and port, on every hop, and no other.
      {server.url("/"), Reach::kPublicOnly, here, std::nullopt},
      {server.url("/"), Reach::kPublicOnly, otherPort, "127.0.0.1"},
      {viaRedirect, Reach::kPublicOnly, here, "::1"},
      {viaRedirect, Reach::kPublicOnly, here6, "127.0.0.1"},
      {server.url("/to/" + server.url("/")), Reach::kPublicOnly, here, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const int before = server.connections();
    const int before6 = server6.connections();
    ClientRequest request;
    request.url = c.url;
    request.reach = c.reach;
    request.localException = c.exception;
    // No value means the connection is allowed. Such a case is also run through open, and both
    // results must report the same first and last hop.
    if (!c.refused) {
      ClientResponse response = client.send(request, 1000);
      EXPECT_EQ(response.body, "ok");
      EXPECT_EQ(response.firstHop, here);  // the request's own URL, not the last hop
      const IpEndpoint answered = c.url == viaRedirect ? here6 : here;
      EXPECT_EQ(response.lastHop, answered);
      HttpClient::Stream stream = client.open(request, 10s);
      EXPECT_EQ(stream.status(), 200);
      EXPECT_EQ(stream.head().firstHop, here);
      EXPECT_EQ(stream.head().lastHop, answered);
      continue;
    }
    const std::string refusal = "IoError: Refusing to connect to a local address: ";
    ExchangeError refused = exchangeFailure([&] { client.send(request, 1000); });
    EXPECT_TRUE(HttpClient::refusedLocalTarget(refused));
    std::string failure = refused.message().value_or("");
    EXPECT_TRUE(failure.starts_with(refusal)) << failure;
    // For localhost the resolver decides which loopback address comes first, so only the start of
    // the message is checked there.
    if (!c.refused->empty()) {
      EXPECT_EQ(failure, refusal + *c.refused);
    }
    EXPECT_EQ(exchangeFailure([&] { client.open(request, 10s); }).message(), failure);
    // A refused address is never connected to; hops before it were.
    EXPECT_EQ(server6.connections(), before6);
    // A refusal of ::1 can follow a first hop that the IPv4 server rightly answered, so its count
    // is compared only when the refused address was another one.
    if (c.refused != "::1") {
      EXPECT_EQ(server.connections(), before);
    }
  }
}

TEST_F(HttpClientTest, PassesOnNetworkFailures) {
  ClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  ExchangeError failure = exchangeFailure([&] { client.send(request, 1000); });
  EXPECT_STREQ(failure.cause().typeName(), "IoError");
  ASSERT_TRUE(failure.cause().message());
  // The wording comes from the network layer and is not fixed here. The test checks only that the
  // failure's message is the type name of the cause, a colon and the cause's own message.
  EXPECT_EQ(failure.message(), "IoError: " + *failure.cause().message());

  request.url = "ftp://127.0.0.1/";
  EXPECT_STREQ(exchangeFailure([&] { client.send(request, 1000); }).cause().typeName(), "IoError");
}

TEST_F(HttpClientTest, ReadsNoProxyFromTheEnvironment) {
  // Nothing listens on this port, so a client that took a proxy from the environment could not
  // complete the request.
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(closedPort());
  // The first name is in lower case because libcurl does not read HTTP_PROXY in capitals.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::setenv(name, deadProxy.c_str(), 1);
  }
  EXPECT_EQ(client.send(get("/"), 1000).body, "ok");
  // The environment belongs to the whole process, so the variables are removed again before other
  // tests run. The check above is an EXPECT, so a wrong body does not skip this line.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
}

TEST_F(HttpClientTest, StopRequestEndsTheExchangeInFlight) {
  // Declared before the thread that fills it. The jthread is destroyed first, which requests a
  // stop and joins, so the promise outlives its use even when an assertion leaves the test early.
  std::promise<std::string> outcome;
  std::jthread scheduler([&](std::stop_token stop) {
    try {
      client.send(get("/stall"), 1000, stop);
      outcome.set_value("returned");
    } catch (const InterruptedError& e) {
      outcome.set_value(e.message() ? *e.message() : "interrupted");
    } catch (const std::exception& e) {
      outcome.set_value(e.what());
    }
  });
  // Makes sure the exchange is in flight. Without this wait the stop could come before the send,
  // which is the separate case at the end of the test.
  ASSERT_TRUE(server.waitForRequests(1));
  scheduler.request_stop();
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "interrupted");
  EXPECT_TRUE(server.waitForClientCloses(1));

  std::stop_source stopped;
  stopped.request_stop();
  // A token that is already stopped prevents the request altogether, which is why the server's
  // count stays at one.
  EXPECT_THROW(client.send(get("/"), 1000, stopped.get_token()), InterruptedError);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, GivesUpWhenTheExchangeWaitRunsOut) {
  // This limit is the client's own wait for an exchange, separate from the request's total
  // timeout, and here it is the shorter one.
  HttpClient impatient(HttpClient::Settings{.exchangeWait = 300ms});
  impatient.start();
  try {
    impatient.send(get("/stall"), 1000);
    ADD_FAILURE() << "returned";
  } catch (const ExchangeError&) {
    ADD_FAILURE() << "the exchange itself failed";
  } catch (const TimeoutError& e) {
    EXPECT_FALSE(e.message());
  }
  // Giving up also has to end the exchange, or the connection would stay open behind the caller's
  // back.
  EXPECT_TRUE(server.waitForClientCloses(1));
}

TEST_F(HttpClientTest, StopFailsExchangesInFlightAndLaterSends) {
  auto pending = std::async(std::launch::async, [&] {
    return exchangeFailure([&] { client.send(get("/stall"), 1000); });
  });
  // The stop below must meet an exchange that is in flight, so the test waits until the server has
  // received it.
  ASSERT_TRUE(server.waitForRequests(1));
  client.stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().message(), "IoError: HTTP client is not running");
  EXPECT_EQ(exchangeFailure([&] { client.send(get("/"), 1000); }).message(),
            "IoError: HTTP client is not running");
  // A stopped client cannot be started again, but stopping it a second time must do no harm. A
  // client that was never started fails its sends with the same message as a stopped one.
  EXPECT_THROW(client.start(), StateError);
  client.stop();

  HttpClient unstarted;
  EXPECT_EQ(exchangeFailure([&] { unstarted.send(get("/"), 1000); }).message(),
            "IoError: HTTP client is not running");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, RunsExchangesOfManyThreadsAtOnce) {
  std::vector<std::future<int>> results;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop changes its variable while the
    // earlier tasks are still running.
    results.push_back(std::async(std::launch::async, [&, t] {
      int good = 0;
      for (int i = 0; i < 10; ++i) {
        // Gives each exchange a size of its own, from 1000 for the first to 8009 for the last, so
        // a body delivered to the wrong caller shows up as a mismatch.
        std::size_t size = static_cast<std::size_t>(1000 * (t + 1) + i);
        ClientResponse response = client.send(get("/chunked/" + std::to_string(size)), 1 << 20);
        good += response.body == pattern(size);
      }
      return good;
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), 10);
}

}  // namespace
}  // namespace tidecaster::testing
