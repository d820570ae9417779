// The one request handler of the admin interface: security headers, routes,
// sign-in, the JSON API, the embedded page files and the cached icons. The
// server calls it on its threads, any number at once; it owns the session
// table, the remembered browsers and the sign-in throttle, which have their
// own locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin/browser_tokens.h"
#include "admin/limits.h"
#include "admin/session_table.h"
#include "admin/sign_in_throttle.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/json.h"
#include "net/http_server.h"
#include "poller/feed_poller.h"

namespace tidecaster {

class AdminServlet : public HttpHandler {
 public:
  // Where the page footer finds the PNG library's licence text.
  static constexpr std::string_view kLicencePath = "/libpng-license.txt";
  static constexpr std::string_view kSessionCookie = "tdc_session";
  // A browser's token (BrowserTokens), kept as long as the browser is remembered.
  static constexpr std::string_view kBrowserCookie = "tdc_browser";
  // The limits of admin/limits.h under the handler's names.
  static constexpr std::size_t kMaxBodyBytes = limits::kMaxAdminBodyBytes;
  static constexpr std::size_t kMaxSignInBodyBytes = limits::kMaxSignInBodyBytes;
  static constexpr std::int64_t kMaxIconFileBytes = limits::kMaxServedIconBytes;
  // The 412 of a save whose If-Match names another version.
  static constexpr std::string_view kChangedSinceReadMessage =
      "The configuration has changed since it was read: If-Match does not name its current ETag";

  // password: absent for an open interface, which then answers only requests
  // addressed to a loopback address, "localhost" or bindAddress. Only the
  // password's digest is kept. With a password, the browsers that signed in
  // are loaded from the store's directory (BrowserTokens: never fails).
  AdminServlet(ConfigStore& store, FeedPoller& poller, std::optional<std::string> password,
               std::string bindAddress = "", Clock clock = systemClock());

  // The body limit of the route, or none when the head already earns a
  // refusal; feed-title look-ups and test sends wait on the network.
  Plan plan(const HttpRequest& head) override;
  void service(HttpRequest& request, HttpResponse& response) override;

  // Every reply of the interface goes through these.
  static void json(HttpResponse& response, int status, const Json& tree);
  // A 200 reply of a document read from the configuration stored under
  // version, which its ETag names (If-Match takes it back).
  static void versionedJson(HttpResponse& response, std::string_view version, const Json& document);
  // The same for a document already written by the codec.
  static void writtenJson(HttpResponse& response, int status, std::string_view text);
  static void error(HttpResponse& response, int status, const std::string& message);
  // One embedded file by resource name; 500 when it is missing.
  static void resource(HttpResponse& response, std::string_view name, std::string_view contentType);
  // Whether an Origin header names the origin the request was sent to.
  static bool sameOrigin(std::string_view origin, const HttpRequest& request);

 private:
  void route(HttpRequest& request, HttpResponse& response);
  // Without a password only requests addressed to this machine are answered.
  bool hostAllowed(const HttpRequest& request) const;
  void serveWithSession(HttpRequest& request, HttpResponse& response);
  void feedIcon(HttpResponse& response, std::string_view name);

  // Sign-in and sessions. authenticated() renews the sessions it accepts;
  // holdsSession() answers the same without renewing them.
  bool authenticated(const HttpRequest& request);
  bool holdsSession(const HttpRequest& head);
  // Marks the browser tokens of any request but a sign-in as having come back.
  void confirmBrowser(const HttpRequest& request);
  void login(HttpRequest& request, HttpResponse& response);
  void logout(HttpRequest& request, HttpResponse& response);

  // The JSON API. readBody answers and returns nothing when the body is
  // refused; the caller then returns at once.
  static std::optional<Json> readBody(HttpRequest& request, HttpResponse& response);
  // The same for a body of one text member, which validate turns into a URL:
  // missing answers a body of any other shape, validate's ArgumentError the text.
  static std::optional<std::string> readUrl(HttpRequest& request, HttpResponse& response, std::string_view member,
                                            const std::string& missing, std::string (*validate)(std::string_view));
  struct Refusal {
    int status;
    std::string_view message;
  };
  // What readBody answers from the head alone: Origin, then Content-Type.
  static std::optional<Refusal> headRefusal(const HttpRequest& request);
  static Json settings(const AppConfig& config);
  // Stores update's result when the request's If-Match, if any, names the
  // stored version; otherwise answers 400 (a malformed If-Match), 412 (another
  // version) or 500 (the write failed: failureLog and the message printed,
  // failureReply answered) and returns nothing.
  std::optional<ConfigStore::Versioned> storeIfMatching(const HttpRequest& request, HttpResponse& response,
                                                        const ConfigStore::Update& update,
                                                        std::string_view failureLog, std::string_view failureReply);
  void save(HttpRequest& request, HttpResponse& response);
  void saveSettings(HttpRequest& request, HttpResponse& response);
  void browse(HttpRequest& request, HttpResponse& response);
  void deliveries(HttpRequest& request, HttpResponse& response);
  void feedTitle(HttpRequest& request, HttpResponse& response);
  void testSend(HttpRequest& request, HttpResponse& response);

  ConfigStore& store_;
  FeedPoller& poller_;
  // SHA-256 of the password in hexadecimal; absent without a password.
  std::optional<std::string> passwordHash_;
  std::string bindAddress_;
  Clock clock_;
  SessionTable sessions_;
  // Absent without a password.
  std::optional<BrowserTokens> browsers_;
  SignInThrottle failedSignIns_;
};

}  // namespace tidecaster
