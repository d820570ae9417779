// Sign-in, sign-out and the session test of the admin interface. Sessions and
// the throttle's windows run on the monotonic clock; the remembered browsers'
// 30 days on the wall clock, since they outlive the process.
#include <openssl/crypto.h>

#include <algorithm>

#include "admin/admin_servlet.h"
#include "core/hash.h"

namespace tidecaster {
namespace {

std::string cookieAttributes(const HttpRequest& request) {
  return request.secure ? "; HttpOnly; SameSite=Strict; Secure" : "; HttpOnly; SameSite=Strict";
}

// Without Path, as the session cookie: the browser scopes it to the sign-in
// URL's directory, which keeps it working under a reverse-proxy prefix.
std::string browserCookie(const std::string& token, const HttpRequest& request) {
  return std::string(AdminServlet::kBrowserCookie) + "=" + token +
         "; Max-Age=" + std::to_string(BrowserTokens::kMaxIdleMillis / 1000) + cookieAttributes(request);
}

}  // namespace

// A request may carry several session cookies (one set by a sibling
// subdomain, one per path): any valid one lets it in, and each valid one is
// renewed, since the browser holds and sends them all.
bool AdminServlet::authenticated(const HttpRequest& request) {
  if (!passwordHash_) return true;
  std::int64_t now = clock_.monotonic();
  bool renewed = false;
  for (const std::string& token : request.cookies(kSessionCookie)) renewed = sessions_.renew(token, now) || renewed;
  return renewed;
}

bool AdminServlet::holdsSession(const HttpRequest& head) {
  if (!passwordHash_) return true;
  std::int64_t now = clock_.monotonic();
  std::vector<std::string> tokens = head.cookies(kSessionCookie);
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](const std::string& token) { return sessions_.valid(token, now); });
}

// A token that comes back shows that its browser keeps the cookie, which
// keeps it remembered when a script's sign-ins need the room. A sign-in is
// left out: it renews the token anyway, and says so (remember).
void AdminServlet::confirmBrowser(const HttpRequest& request) {
  if (!browsers_ || (request.method == "POST" && request.path == "/login")) return;
  std::vector<std::string> tokens = request.cookies(kBrowserCookie);
  if (!tokens.empty()) browsers_->confirm(tokens, clock_());
}

void AdminServlet::login(HttpRequest& request, HttpResponse& response) {
  std::optional<Json> body = readBody(request, response);
  if (!body) return;
  const Json* password = body->isObject() && body->size() == 1 ? body->find("password") : nullptr;
  if (!password || !password->isString()) {
    error(response, 400, "Provide a password string");
    return;
  }
  if (!passwordHash_) {
    Json reply = Json::object();
    reply.append("passwordProtected", false);
    json(response, 200, reply);
    return;
  }
  std::string given = sha256Hex(password->asString());
  std::optional<std::string> browser = browsers_->recognise(request.cookies(kBrowserCookie), clock_());
  std::optional<std::string> client;
  if (!request.clientUnknown) client = request.clientAddress;
  SignInThrottle::Verdict verdict = failedSignIns_.attempt(
      {.peer = request.peerAddress, .client = client, .browser = browser}, clock_.monotonic(),
      [&] { return CRYPTO_memcmp(given.data(), passwordHash_->data(), given.size()) == 0; });
  if (verdict.kind == SignInThrottle::Verdict::Blocked) {
    std::string seconds = std::to_string(verdict.retryAfterSeconds);
    response.headers.set("Retry-After", seconds);
    error(response, 429, "Too many failed sign-in attempts. Try again in " + seconds + " seconds.");
    return;
  }
  if (verdict.kind == SignInThrottle::Verdict::Rejected) {
    error(response, 401, "Incorrect password");
    return;
  }
  std::string session = sessions_.create(clock_.monotonic());
  response.headers.add("Set-Cookie", std::string(kSessionCookie) + "=" + session + cookieAttributes(request));
  response.headers.add("Set-Cookie", browserCookie(browsers_->remember(browser, clock_()), request));
  Json reply = Json::object();
  reply.append("passwordProtected", true);
  json(response, 200, reply);
}

// Ends the session only: the browser stays remembered, so that signing out
// does not make it a stranger to the throttle.
void AdminServlet::logout(HttpRequest& request, HttpResponse& response) {
  std::optional<std::string> origin = request.headers.get("Origin");
  if (origin && !sameOrigin(*origin, request)) {
    error(response, 403, "Cross-origin requests are not allowed");
    return;
  }
  // Every session the browser presents ends: the cookie it then drops may
  // not be the first of its name.
  for (const std::string& token : request.cookies(kSessionCookie)) sessions_.remove(token);
  response.headers.add("Set-Cookie", std::string(kSessionCookie) + "=; Max-Age=0" + cookieAttributes(request));
  Json reply = Json::object();
  reply.append("signedOut", true);
  json(response, 200, reply);
}

}  // namespace tidecaster
