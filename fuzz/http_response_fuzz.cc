// HTTP responses as the client receives them. The target starts a server of
// its own on 127.0.0.1 once; it answers each connection with the next part of
// the input (parts are separated by "\n--next--\n"; the last one answers any
// further connection) and closes it. So status lines, folded header lines,
// declared lengths, chunked and gzip bodies and redirect chains all come
// from the input. "@origin@" stands for the server's own "http://host:port",
// and a Location that could lead anywhere else becomes "/elsewhere" (a folded
// continuation of it goes), so no request leaves 127.0.0.1.
//
// The first byte sets up the request: bit 0 has each part's body (after its
// first empty line) gzip-compressed by the server; bits 1-2 pick the body cap
// (0, 100, 4096, 1 MiB); bit 3 switches redirects off; bit 4 accepts a 2xx at
// its head; bit 5 streams the body instead of buffering it; bit 6 sends a
// POST with a body.
//
// An answer has a status of 100 to 599 that a status line of the part it came
// from carries, a body within the cap (cut short only when accepted at its
// head), the server's own final URL and header texts of valid UTF-8. A failure
// is an ExchangeError with a message of valid UTF-8; nothing else escapes.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "answer_server.h"

#include "core/error.h"
#include "core/text.h"
#include "net/http_client.h"
#include "testing/test_http_server.h"

namespace {

using namespace tidecaster;
using namespace std::chrono_literals;

constexpr std::string_view kSeparator = "\n--next--\n";
constexpr std::string_view kOriginMark = "@origin@";

using fuzzing::check;

bool isValidUtf8(std::string_view text) { return toValidUtf8(text) == text; }

// Answers every connection with the next part of the current input.
class ResponseServer {
 public:
  const std::string& origin() const { return server_.origin(); }

  void answerWith(std::vector<std::string> parts) {
    std::lock_guard lock(mutex_);
    parts_ = std::move(parts);
    served_ = 0;
  }
  // The index of the part that answered the last connection.
  std::size_t lastServed() const {
    std::lock_guard lock(mutex_);
    check(served_ > 0, "an answer without a connection");
    return std::min(served_, parts_.size()) - 1;
  }

 private:
  std::string nextPart() {
    std::lock_guard lock(mutex_);
    return parts_[std::min(served_++, parts_.size() - 1)];
  }

  mutable std::mutex mutex_;
  std::vector<std::string> parts_{""};
  std::size_t served_ = 0;
  fuzzing::AnswerServer server_{[this](const std::string&) { return nextPart(); }};  // last: its thread uses the above
};

// A Location that surely names this server: a path here, or the origin and a path.
bool staysHere(std::string_view value, std::string_view origin) {
  if (value.starts_with(origin)) value.remove_prefix(origin.size());
  if (!value.starts_with('/') || value.starts_with("//")) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/?=&%+").find(c) != std::string_view::npos;
  });
}

std::string keepHere(std::string_view part, std::string_view origin) {
  std::string text(part);
  for (std::size_t at; (at = text.find(kOriginMark)) != std::string::npos;) {
    text.replace(at, kOriginMark.size(), origin);
  }
  std::string out;
  bool afterLocation = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    start = end;
    if (afterLocation && (line.starts_with(' ') || line.starts_with('\t'))) continue;
    afterLocation = startsWithIgnoreAsciiCase(line, "location:");
    if (afterLocation) {
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && std::string_view(" \t\r\n").find(value.back()) != std::string_view::npos) {
        value.remove_suffix(1);
      }
      if (!staysHere(value, origin)) line = "Location: /elsewhere\r\n";
    }
    out.append(line);
  }
  return out;
}

std::string gzipBody(const std::string& part) {
  std::size_t end = part.find("\r\n\r\n");
  if (end == std::string::npos) return part;
  return part.substr(0, end + 4) + testing::gzip(std::string_view(part).substr(end + 4));
}

// Whether a line of the part is a status line with this status.
bool hasStatusLine(std::string_view part, int status) {
  const std::string digits = std::to_string(status);
  for (std::size_t start = 0; start < part.size();) {
    std::size_t end = part.find('\n', start);
    std::string_view line = part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? part.size() : end + 1;
    std::size_t space = line.find(' ');
    if (line.starts_with("HTTP/") && space != std::string_view::npos && line.substr(space + 1, 3) == digits) {
      return true;
    }
  }
  return false;
}

struct Fixture {
  Fixture() : client(HttpClient::Settings{.exchangeWait = 10s}) { client.start(); }
  ResponseServer server;
  HttpClient client;
};

void checkAnswer(const ClientResponse& response, const std::string& part, const std::string& origin, bool accepted) {
  check(response.status >= 100 && response.status <= 599, "a status outside 100 to 599");
  check(hasStatusLine(part, response.status), "a status that no status line carries");
  check(response.finalUrl.starts_with(origin + "/"), "a final URL elsewhere");
  check(!response.truncated || (accepted && response.status >= 200 && response.status <= 299),
        "a cut body that was not accepted at its head");
  for (const auto& [name, value] : response.headers) {
    check(isValidUtf8(name) && isValidUtf8(value), "a header text that is not UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HttpClient::globalInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture& fixture = *new Fixture;  // lives as long as the server thread
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& origin = fixture.server.origin();

  std::vector<std::string> parts;  // as the input has them
  std::vector<std::string> sent;   // as the server sends them
  for (std::size_t start = 0;;) {
    std::size_t end = input.find(kSeparator, start);
    parts.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    std::string part = keepHere(parts.back(), origin);
    sent.push_back(flags & 1 ? gzipBody(part) : part);
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  fixture.server.answerWith(sent);

  static constexpr std::int64_t kCaps[] = {0, 100, 4096, 1 << 20};
  const std::int64_t cap = kCaps[(flags >> 1) & 3];
  ClientRequest request;
  request.url = origin + "/";
  request.timeout = 2s;
  request.followRedirects = (flags & 8) == 0;
  request.acceptSuccessHead = (flags & 16) != 0;
  if (flags & 64) {
    request.method = "POST";
    request.body = "{}";
  }
  try {
    if (flags & 32) {
      HttpClient::Stream stream = fixture.client.open(request, 2s);
      checkAnswer(stream.head(), keepHere(parts[fixture.server.lastServed()], origin), origin, false);
      std::string body;
      while (stream.read(body, 4096)) {
      }
    } else {
      ClientResponse response = fixture.client.send(request, cap);
      checkAnswer(response, keepHere(parts[fixture.server.lastServed()], origin), origin,
                  request.acceptSuccessHead);
      check(static_cast<std::int64_t>(response.body.size()) <= cap, "a body over the cap");
    }
  } catch (const ExchangeError& failure) {
    check(failure.message().has_value() && isValidUtf8(*failure.message()), "a failure without a UTF-8 message");
  }
  return 0;
}
