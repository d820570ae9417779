// Requests over the wire to the HTTP server, which the target starts once on
// 127.0.0.1 with a short head deadline. The rest of the input after the
// first byte is sent as it is on a new connection. The handler's plan reads
// the body limit from the path ("/none" 0 bytes, "/small" 16, else 4096;
// a path with "wait" runs on a network worker); the handler checks that no
// body beyond its limit reaches it, that a refused body is empty, and that
// a body of declared length arrives whole. The first byte picks how the
// client behaves:
//   bits 0-2 zero: it stays connected; a head that cannot be complete (no
//     empty line in it, as the server library reads lines) must be closed by
//     the deadline (so only one input in eight waits for it);
//   otherwise: it shuts its sending side after the request;
//   bit 3: the request goes out in two writes, a millisecond apart.
// Whatever comes back starts like an HTTP/1.x status line, and holds one
// answer (the handler closes after each), besides a "100 Continue".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/text.h"
#include "net/http_server.h"
#include "testing/raw_http.h"

namespace {

using namespace tidecaster;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHeadDeadline{30};

// A failed check names itself in the log before the run stops.
void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

class CheckingHandler : public HttpHandler {
 public:
  Plan plan(const HttpRequest& head) override {
    return Plan{.maxBodyBytes = limitFor(head.path), .waitsOnNetwork = head.path.find("wait") != std::string::npos};
  }

  void service(HttpRequest& request, HttpResponse& response) override {
    check(request.body.size() <= limitFor(request.path), "a body over the plan's limit");
    check(!request.bodyTooLarge || request.body.empty(), "a refused body that is not empty");
    std::optional<std::string> declared = request.headers.get("Content-Length");
    if (!request.bodyTooLarge && declared && !request.headers.get("Transfer-Encoding")) {
      std::optional<std::int64_t> length = parseInteger(trimControl(*declared));
      check(length && static_cast<std::uint64_t>(*length) == request.body.size(), "a body of another length than declared");
    }
    response.status = request.bodyTooLarge ? 413 : 200;
    response.headers.set("Connection", "close");  // the client need not wait for the next head's deadline
    response.setContentType("text/plain");
    response.body = std::to_string(request.body.size());
  }

 private:
  static std::size_t limitFor(std::string_view path) {
    if (path.starts_with("/none")) return 0;
    if (path.starts_with("/small")) return 16;
    return 4096;
  }
};

struct Server {
  Server() : server("127.0.0.1", 0, handler, HttpServer::Settings{.headDeadline = kHeadDeadline, .poolThreads = 2}) {
    server.start();
  }
  CheckingHandler handler;
  HttpServer server;
};

// Whether the reply, as far as it came (a slow server may pause within its
// first line), starts like "HTTP/1.x " and three digits.
bool startsLikeStatusLine(std::string_view reply) {
  constexpr std::string_view kShape = "HTTP/1.? ###";
  for (std::size_t i = 0; i < std::min(reply.size(), kShape.size()); ++i) {
    const char c = reply[i];
    const bool fits = kShape[i] == '#' ? c >= '0' && c <= '9' : kShape[i] == '?' ? c == '0' || c == '1' : c == kShape[i];
    if (!fits) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  if (size == 0) return 0;
  const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool staysConnected = (data[0] & 7) == 0;
  testing::RawConnection connection(server.server.port());
  check(connection.connected(), "no connection to the server");
  if (data[0] & 8) {
    connection.send(request.substr(0, request.size() / 2));
    std::this_thread::sleep_for(1ms);
    connection.send(request.substr(request.size() / 2));
  } else {
    connection.send(request);
  }
  // A head that cannot have ended is closed by the deadline; otherwise the
  // reply is read until the server closes or pauses (a body that never comes
  // holds the connection until it is idle for limits::kMaxConnectionIdle).
  // The server library also ends a line at a bare CR, and takes a line that
  // starts with NUL or ":" for an empty one; the server answers such a head at
  // once, unless the line is ":" alone and a bare LF ends it or the line
  // before (its bytes are those of a true empty line, as the library leaves
  // them).
  using namespace std::string_view_literals;
  bool headMayEnd = false;
  for (std::string_view ending :
       {"\n\n"sv, "\n\r"sv, "\n\0"sv, "\r\r"sv, "\r\0"sv, "\n:\n"sv, "\n:\r\n"sv}) {
    headMayEnd = headMayEnd || request.find(ending) != std::string_view::npos;
  }
  if (!staysConnected) connection.finishSending();
  std::string reply;
  if (staysConnected && !headMayEnd) {
    reply = connection.receive(kHeadDeadline + 10s);  // slack for a machine under load
    check(connection.closedWithin(0ms), "an unfinished head outlived its deadline");
  } else {
    reply = connection.receive(20ms);
  }
  check(startsLikeStatusLine(reply), "a reply without a status line");
  std::string_view answer(reply);
  if (answer.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) answer.remove_prefix(25);
  check(answer.find("HTTP/1.", 1) == std::string_view::npos, "a reply with a second status line");
  // The server would hold a connection whose body never came for a minute.
  connection.reset();
  return 0;
}
