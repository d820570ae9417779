/*
 * Runs the admin interface in-process behind a real HTTP server and talks to it in hand-written
 * HTTP/1.1 text. The store and poller are built once; restart() replaces the servlet and server
 * around them, so only what those two hold is lost. send, sendJson and sendFrom all end in
 * sendBetween, which writes the request and parses the answer. The clock closures share two atomic
 * counters with the harness, so moving the time reaches each Clock already handed out.
 */
#include "admin_harness.h"

#include <stdexcept>

#include "core/json_codec.h"
#include "core/text.h"

namespace tidecaster::testing {

AdminHarness::AdminHarness(std::optional<std::string> password, std::string bindAddress, std::string listenAddress)
    : listenAddress_(std::move(listenAddress)),
      password_(std::move(password)),
      bindAddress_(std::move(bindAddress)),
      now_(std::make_shared<std::atomic<std::int64_t>>(kStart)),
      monotonic_(std::make_shared<std::atomic<std::int64_t>>(kMonotonicStart)) {
  store = std::make_unique<ConfigStore>(dir / "tidecaster.json");
  poller = std::make_unique<FeedPoller>(*store, clock());
  restart();
}

// server_ is declared last, so it is destroyed before the servlet, poller, store and directory it
// works over.
AdminHarness::~AdminHarness() { server_->stop(); }

Clock AdminHarness::clock() const {
  // The closures copy the shared pointers, not this, so the counters live as long as any Clock
  // that reads them.
  return Clock([now = now_] { return now->load(); }, [monotonic = monotonic_] { return monotonic->load(); });
}

void AdminHarness::restart() {
  // The server was handed *servlet, so it must stop and go first. On the constructor's call there
  // is none yet.
  if (server_) server_->stop();
  server_.reset();
  servlet.reset();
  servlet = std::make_unique<AdminServlet>(*store, *poller, password_, bindAddress_, clock());
  // Port 0 lets the system pick a free port, so port() and origin() must be read again after a
  // restart.
  server_ = std::make_unique<HttpServer>(listenAddress_, 0, *servlet);
  server_->start();
}

RawResponse AdminHarness::send(const std::string& method, const std::string& target, const Headers& headers,
                               const std::optional<std::string>& body) {
  return sendFrom("", method, target, headers, body);
}

RawResponse AdminHarness::sendFrom(const std::string& source, const std::string& method, const std::string& target,
                                   const Headers& headers, const std::optional<std::string>& body) {
  return sendBetween(source, listenAddress_, method, target, headers, body);
}

RawResponse AdminHarness::sendBetween(const std::string& source, const std::string& destination,
                                      const std::string& method, const std::string& target, const Headers& headers,
                                      const std::optional<std::string>& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  bool hostGiven = false;
  for (const auto& [name, value] : headers) {
    // A Host from the caller, in any letter case, replaces the default one, so a test can send a
    // foreign name.
    hostGiven = hostGiven || equalsIgnoreAsciiCase(name, "Host");
    text += name + ": " + value + "\r\n";
  }
  if (!hostGiven) text += "Host: " + formatHostPort(destination, port()) + "\r\n";
  // An empty body still gets "Content-Length: 0"; only an absent one sends no length.
  if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body) text += *body;
  return parseResponse(rawExchange(port(), text, source, destination));
}

RawResponse AdminHarness::sendJson(const std::string& method, const std::string& target, const std::string& body,
                                   Headers headers) {
  headers.emplace_back("Content-Type", "application/json");
  return send(method, target, headers, body);
}

std::pair<std::string, std::string> AdminHarness::signIn(const std::string& password) {
  RawResponse reply = sendJson("POST", "/login", "{\"password\": \"" + password + "\"}");
  std::string cookie = setCookie(reply, AdminServlet::kSessionCookie);
  if (reply.status != 200 || cookie.empty()) throw std::runtime_error("sign-in failed: " + reply.body);
  // Cuts the attributes off: "tdc_session=abc; HttpOnly" becomes "tdc_session=abc".
  return {"Cookie", cookie.substr(0, cookie.find(';'))};
}

std::string setCookie(const RawResponse& reply, std::string_view name) {
  for (const std::string& header : reply.headers("Set-Cookie")) {
    // The "=" keeps a name from matching a longer one that begins with it.
    if (header.starts_with(std::string(name) + "=")) return header;
  }
  return "";
}

Json jsonOf(const RawResponse& reply) { return JsonCodec::parse(reply.body); }

const Json& member(const Json& object, std::string_view name) {
  const Json* value = object.isObject() ? object.find(name) : nullptr;
  if (!value) throw std::runtime_error("no member \"" + std::string(name) + "\"");
  return *value;
}

std::string errorOf(const RawResponse& reply) {
  try {
    Json body = jsonOf(reply);
    const Json* error = body.isObject() ? body.find("error") : nullptr;
    return error && error->isString() ? error->asString() : "";
  } catch (const std::exception&) {
    // A body that is not JSON gives "", so the caller's comparison fails instead of the test
    // ending in an exception.
    return "";
  }
}

}  // namespace tidecaster::testing
