// Any request to the admin interface, read by the server as it reads every
// request: the target sends it over a kept-alive connection to the HTTP
// server, which parses its head, decodes path and query, applies the
// forwarding headers and the handler's plan for the body, and calls the
// handler. The handler answers with a known status, the security headers, an
// "error" in every JSON refusal and a JSON text the codec reads back; only
// sign-in and sign-out set cookies; a HEAD reply on the wire is the GET's
// head, with its length, without its body.
//
// The target runs in a network namespace of its own, where only loopback
// exists, so that feed-title look-ups and test sends reach nothing outside:
// the admin server listens on 127.0.0.1:28215 and a site on 127.0.0.1:8080
// serves the feed "http://127.0.0.1:8080/feed" and the webhooks "/hook" (202)
// and "/broken" (500). Behind every route there is data: two feeds and two
// webhooks, archived entries, a webhook log with successes and failures, a
// failed delivery in the status and the feed's cached icon.
//
// Input: the first byte's bit 0 picks a password-protected interface (else
// an open one), bit 1 a configuration with a public URL; then "METHOD TARGET",
// header lines, an empty line and the body. Lines end at "\n"; CR and NUL are
// dropped from the head, so that the target alone frames the request: it adds
// "HTTP/1.1", the body's Content-Length and drops the input's own
// Content-Length, Transfer-Encoding and Expect fields. "@session" in the head
// stands for the token of a session signed in for the run. Each run gets an
// interface of its own (no sessions, failed sign-ins or remembered browsers
// carried over, a fixed clock) and the configuration as it was before.
// ADMIN_FUZZ_TRACE=1 prints each request the handler answers, with its status.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "admin/admin_servlet.h"
#include "core/config_store.h"
#include "core/console.h"
#include "core/json_codec.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "loopback_namespace.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "poller/feed_poller.h"
#include "poller/feed_reader.h"
#include "testing/raw_http.h"
#include "work_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace tidecaster;
using namespace std::chrono_literals;
using tidecaster::fuzzing::check;

constexpr int kAdminPort = 28215;
constexpr int kSitePort = 8080;
constexpr std::string_view kPassword = "fuzz-password";
constexpr std::string_view kSessionMark = "@session";
constexpr std::int64_t kSetUpAt = 1'700'000'000'000;
// Requests are answered at this time, an hour after the second poll.
constexpr std::int64_t kNow = kSetUpAt + 2 * 3'600'000;
constexpr std::chrono::seconds kReplyWait{20};

const std::set<int> kStatuses = {200, 400, 401, 403, 404, 405, 412, 413, 415, 429, 500, 502};

std::string siteUrl(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(kSitePort) + std::string(path);
}

// The feed's site: a feed that gains an entry once grown, a receiver and a
// broken receiver.
class Site : public HttpHandler {
 public:
  Plan plan(const HttpRequest&) override { return {.maxBodyBytes = 1 << 20}; }
  void service(HttpRequest& request, HttpResponse& response) override {
    if (request.path == "/feed") {
      response.setContentType("application/rss+xml");
      response.body = feed();
    } else if (request.path == "/hook") {
      response.status = 202;
    } else if (request.path == "/broken") {
      response.status = 500;
    } else {
      response.status = 404;
    }
  }
  std::atomic<bool> grown = false;

 private:
  std::string feed() const {
    std::string items = item("one") + item("two") + (grown ? item("three") : "");
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Fuzz Feed</title><link>" + siteUrl("/") +
           "</link>" + items + "</channel></rss>";
  }
  static std::string item(const std::string& id) {
    return "<item><title>Entry " + id + "</title><link>" + siteUrl("/" + id) + "</link><guid>" + id +
           "</guid><description>&lt;p&gt;" + id + "&lt;/p&gt;</description></item>";
  }
};

// One configuration directory with its store and poller, set up with data
// behind every route.
struct Instance {
  Instance(const fs::path& directory, const std::string& publicUrl, Site& site) {
    fs::create_directories(directory / "res");
    store = std::make_unique<ConfigStore>(directory / "tidecaster.json");
    std::string feedUrl = siteUrl("/feed");
    store->save(AppConfig::parse(JsonCodec::parse(
        "{\"publicUrl\": \"" + publicUrl + "\", \"feeds\": [{\"url\": \"" + feedUrl + "\", \"name\": \"Fuzz\"}, " +
        "{\"url\": \"" + siteUrl("/quiet") + "\", \"enabled\": false}], \"webhooks\": [{\"url\": \"" +
        siteUrl("/hook") + "\"}, {\"url\": \"" + siteUrl("/broken") + "\", \"feedUrls\": [\"" + feedUrl + "\"]}]}")));
    config = store->get();
    // The icon is in place before the first step, so no import runs.
    for (const char* url : {"/feed", "/quiet"}) {
      std::FILE* icon = std::fopen((directory / "res" / (FeedReader::hash(siteUrl(url)) + ".png")).c_str(), "wb");
      check(icon && std::fputs("\x89PNG\r\n\x1a\n", icon) >= 0 && std::fclose(icon) == 0, "cannot write the icon");
    }
    auto reading = [this] { return now.load(); };
    poller = std::make_unique<FeedPoller>(*store, Clock(reading, reading));
    // The first poll archives two entries; the second finds a third and
    // delivers it, once and once failing.
    poller->tick();
    site.grown = true;
    now = kSetUpAt + 3'600'000;
    poller->tick();
    site.grown = false;
    now = kNow;
    std::string entryId = FeedReader::hash(feedUrl + "\n" + FeedReader::hash("one"));
    poller->testSend(entryId, siteUrl("/hook"));
    try {
      poller->testSend(entryId, siteUrl("/broken"));
    } catch (const std::exception&) {
      // Logged as a failed test delivery, which is what the log should hold.
    }
  }

  // Puts back the configuration a run may have saved, and forgets the
  // browsers a sign-in remembered, which the next interface would load.
  void restore() {
    std::error_code ignored;
    fs::remove(store->browsersPath(), ignored);
    if (store->get() == config) return;
    store->save(*config);
    config = store->get();
  }

  std::atomic<std::int64_t> now = kSetUpAt;
  std::unique_ptr<ConfigStore> store;
  std::shared_ptr<const AppConfig> config;
  std::unique_ptr<FeedPoller> poller;
};

// What the handler answered last, checked where it answered.
struct Answer {
  bool given = false;
  std::string method;
  int status = 0;
  std::size_t bodyBytes = 0;
};

void checkReply(const HttpRequest& request, const HttpResponse& response) {
  check(kStatuses.count(response.status) == 1, "a status the interface does not answer");
  check(response.headers.get("Content-Security-Policy").has_value() &&
            response.headers.get("X-Content-Type-Options") == "nosniff" &&
            response.headers.get("X-Frame-Options") == "DENY" && response.headers.get("Cache-Control").has_value(),
        "a reply without the security headers");
  if (response.status == 405) check(response.headers.get("Allow").has_value(), "a 405 without Allow");
  if (response.status == 429) {
    std::optional<std::int64_t> wait = parseInteger(response.headers.get("Retry-After").value_or(""));
    check(wait && *wait >= 1 && *wait <= 300, "a 429 without a Retry-After of 1 to 300 seconds");
  }
  bool signInOrOut = request.method == "POST" && (request.path == "/login" || request.path == "/logout");
  check(signInOrOut || !response.headers.get("Set-Cookie"), "a cookie set outside sign-in and sign-out");
  if (response.headers.get("Content-Type") != "application/json;charset=utf-8") {
    check(response.status == 200, "a refusal that is no JSON error reply");
    return;
  }
  Json body;
  try {
    body = JsonCodec::parse(response.body);
  } catch (...) {
    check(false, "a JSON reply the codec cannot read");
  }
  if (response.status == 200) return;
  const Json* error = body.isObject() && body.size() == 1 ? body.find("error") : nullptr;
  check(error && error->isString(), "a refusal without its one \"error\" text");
  check(response.status != 500 || error->asString() != "Internal server error",
        "an exception that the handler did not answer itself");
}

// The server's one handler: the run's admin interface, checked.
class Checked : public HttpHandler {
 public:
  Plan plan(const HttpRequest& head) override { return servlet.load()->plan(head); }
  void service(HttpRequest& request, HttpResponse& response) override {
    servlet.load()->service(request, response);
    checkReply(request, response);
    if (trace_) {
      std::fprintf(stderr, "admin_fuzz: %s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
    }
    // A feed-title look-up may ask this server too; the outer request is
    // the one the run waits for, and it is answered last.
    std::lock_guard lock(mutex_);
    answer_ = {.given = true, .method = request.method, .status = response.status, .bodyBytes = response.body.size()};
  }
  Answer answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    answer_ = {};
  }

  std::atomic<AdminServlet*> servlet = nullptr;

 private:
  // ADMIN_FUZZ_TRACE=1 prints each request the handler answers: seeds and
  // coverage runs show which route they reach.
  const bool trace_ = std::getenv("ADMIN_FUZZ_TRACE") != nullptr;
  std::mutex mutex_;
  Answer answer_;
};

struct Fixture {
  Fixture() : directory(fuzzing::workDirectory("admin-fuzz")) {
    std::error_code error;
    fs::remove_all(directory, error);
    site.start();
    plain = std::make_unique<Instance>(directory / "plain", "", siteHandler);
    published = std::make_unique<Instance>(directory / "public", "https://tc.example/", siteHandler);
    admin.start();
  }
  ~Fixture() {
    admin.stop();
    site.stop();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }

  fs::path directory;
  Site siteHandler;
  HttpServer site{"127.0.0.1", kSitePort, siteHandler};
  std::unique_ptr<Instance> plain;
  std::unique_ptr<Instance> published;
  Checked checked;
  HttpServer admin{"127.0.0.1", kAdminPort, checked};
  std::unique_ptr<testing::RawConnection> connection;
};

// Signs in through the interface itself and returns the session's token.
std::string signIn(AdminServlet& servlet) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/login";
  request.headers.add("Content-Type", "application/json");
  request.body = "{\"password\": \"" + std::string(kPassword) + "\"}";
  request.peerAddress = request.clientAddress = "127.0.0.1";
  HttpResponse response;
  servlet.service(request, response);
  std::string cookie = response.headers.get("Set-Cookie").value_or("");
  check(response.status == 200 && cookie.starts_with("tdc_session="), "the fixture cannot sign in");
  return cookie.substr(12, cookie.find(';') - 12);
}

std::string_view takeLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// A head line as the target sends it: without CR and NUL, "@session" replaced.
std::string headLine(std::string_view line, const std::string& token) {
  std::string text;
  for (char c : line) {
    if (c != '\r' && c != '\0') text += c;
  }
  for (std::size_t at = text.find(kSessionMark); at != std::string::npos;
       at = text.find(kSessionMark, at + token.size())) {
    text.replace(at, kSessionMark.size(), token);
  }
  return text;
}

bool framingField(std::string_view line) {
  std::string_view name = trimControl(line.substr(0, line.find(':')));
  return equalsIgnoreAsciiCase(name, "Content-Length") || equalsIgnoreAsciiCase(name, "Transfer-Encoding") ||
         equalsIgnoreAsciiCase(name, "Expect");
}

// The request on the wire, and its method.
std::pair<std::string, std::string> wireRequest(std::string_view text, const std::string& token) {
  std::string first = headLine(takeLine(text), token);
  std::size_t space = first.find(' ');
  std::string method = first.substr(0, space);
  std::string target = space == std::string::npos ? "/" : first.substr(space + 1);
  std::string wire = method + " " + target + " HTTP/1.1\r\n";
  for (std::string_view line = takeLine(text); !line.empty(); line = takeLine(text)) {
    std::string field = headLine(line, token);
    if (!field.empty() && !framingField(field)) wire += field + "\r\n";
  }
  wire += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  wire.append(text);
  return {wire, method};
}

struct WireReply {
  std::string head;
  std::string body;
  bool complete = false;
};

// One reply on the kept-alive connection: its head, then as many body bytes
// as it declares (none for HEAD).
WireReply receiveReply(testing::RawConnection& connection, bool head) {
  WireReply reply;
  std::string received = connection.receiveUntil("\r\n\r\n", kReplyWait);
  std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = received.substr(0, end + 2);
  reply.body = received.substr(end + 4);
  std::size_t length = 0;
  for (std::string_view rest = reply.head; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find("\r\n"));
    rest.remove_prefix(std::min(rest.size(), line.size() + 2));
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreAsciiCase(line.substr(0, colon), "Content-Length")) {
      length = static_cast<std::size_t>(parseInteger(trimControl(line.substr(colon + 1))).value_or(0));
    }
  }
  if (!head && reply.body.size() < length) {
    reply.body += connection.receiveAtMost(length - reply.body.size(), kReplyWait);
  }
  reply.complete = head || reply.body.size() >= length;
  return reply;
}

std::string headerOf(const std::string& head, std::string_view name) {
  testing::RawResponse parsed;
  parsed.head = head;
  return parsed.header(name);
}

// Sends the request and returns its reply. A kept-alive connection that the
// server has closed meanwhile (after its idle time) gets one new try.
WireReply exchange(Fixture& fixture, const std::string& wire, bool head) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = fixture.connection != nullptr;
    if (!reused) fixture.connection = std::make_unique<testing::RawConnection>(kAdminPort);
    fixture.checked.forget();
    if (fixture.connection->send(wire)) {
      WireReply reply = receiveReply(*fixture.connection, head);
      if (!reply.head.empty() || !reused) return reply;
    }
    fixture.connection.reset();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterLoopbackNamespace("admin_fuzz");
  // Once, on the main thread, before the servers' threads start.
  HttpClient::globalInit();
  FeedReader::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  console::Capture quiet;  // handlers report failures on standard error
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool guarded = data[0] & 1;
  Instance& instance = data[0] & 2 ? *fixture.published : *fixture.plain;

  std::optional<std::string> password;
  if (guarded) password = std::string(kPassword);
  auto fixed = [] { return kNow; };
  AdminServlet servlet(*instance.store, *instance.poller, password, "box.lan", Clock(fixed, fixed));
  std::string token = guarded && text.find(kSessionMark) != std::string_view::npos ? signIn(servlet) : "none";
  fixture.checked.servlet = &servlet;

  auto [wire, method] = wireRequest(text, token);
  WireReply reply = exchange(fixture, wire, method == "HEAD");
  // A head the server refuses before the handler is the server's own
  // (http_request_fuzz); what the handler answered must reach the client.
  Answer answer = fixture.checked.answer();
  if (answer.given) {
    check(reply.head.starts_with("HTTP/1.1 "), "a handler's reply that never reached the client");
    check(reply.head.substr(9, 3) == std::to_string(answer.status), "a reply with another status than the handler's");
    if (method == "HEAD") {
      check(headerOf(reply.head, "Content-Length") == std::to_string(answer.bodyBytes),
            "a HEAD reply whose length is not the GET's");
    }
  }
  // A reply that closes the connection, or one that did not come whole,
  // leaves the next run a new connection.
  if (!reply.complete || equalsIgnoreAsciiCase(headerOf(reply.head, "Connection"), "close")) {
    fixture.connection.reset();
  }
  fixture.checked.servlet = nullptr;
  instance.restore();
  return 0;
}
