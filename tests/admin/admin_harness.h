// An admin interface on 127.0.0.1 with its own configuration directory, a
// hand-set clock (wall and monotonic readings) and helpers for raw requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/admin_servlet.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/json.h"
#include "net/host_port.h"
#include "net/http_server.h"
#include "poller/feed_poller.h"
#include "testing/raw_http.h"
#include "testing/temp_dir.h"

namespace tidecaster::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

class AdminHarness {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000'000;
  // Where the monotonic reading starts: far from the wall clock, so that a
  // reading taken from the wrong one shows.
  static constexpr std::int64_t kMonotonicStart = 5'000'000;

  // The server listens on listenAddress; bindAddress is what the Host guard
  // of an open interface accepts besides loopback names.
  explicit AdminHarness(std::optional<std::string> password, std::string bindAddress = "",
                        std::string listenAddress = "127.0.0.1");
  ~AdminHarness();

  // One request on its own connection. Host is 127.0.0.1:port unless given;
  // a body gets its Content-Length.
  RawResponse send(const std::string& method, const std::string& target, const Headers& headers = {},
                   const std::optional<std::string>& body = std::nullopt);
  // The same from a chosen local address.
  RawResponse sendFrom(const std::string& source, const std::string& method, const std::string& target,
                       const Headers& headers = {}, const std::optional<std::string>& body = std::nullopt);
  // The same to a chosen one of the listener's addresses (for one on "::").
  RawResponse sendBetween(const std::string& source, const std::string& destination, const std::string& method,
                          const std::string& target, const Headers& headers = {},
                          const std::optional<std::string>& body = std::nullopt);
  // A JSON body with Content-Type application/json.
  RawResponse sendJson(const std::string& method, const std::string& target, const std::string& body,
                       Headers headers = {});
  // Signs in with the password and returns the "Cookie" header for the session.
  std::pair<std::string, std::string> signIn(const std::string& password);

  // Time passes: both readings move.
  void advance(std::int64_t millis) {
    now_->fetch_add(millis);
    monotonic_->fetch_add(millis);
  }
  // The system time is set: the wall clock alone moves, either way.
  void setWallClockBy(std::int64_t millis) { now_->fetch_add(millis); }
  std::int64_t now() const { return now_->load(); }
  // A new handler and server (on another port) over the same directory and
  // poller, as after a restart: everything kept in memory is gone.
  void restart();
  int port() const { return server_->port(); }
  std::string origin() const { return "http://" + formatHostPort(listenAddress_, port()); }

  Clock clock() const;

  TempDir dir;
  std::unique_ptr<ConfigStore> store;
  std::unique_ptr<FeedPoller> poller;
  std::unique_ptr<AdminServlet> servlet;

 private:
  std::string listenAddress_;
  std::optional<std::string> password_;
  std::string bindAddress_;
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  std::shared_ptr<std::atomic<std::int64_t>> monotonic_;
  std::unique_ptr<HttpServer> server_;
};

// The Set-Cookie header for the cookie of that name ("" when there is none).
std::string setCookie(const RawResponse& reply, std::string_view name);
// The "error" member of a JSON error reply ("" when there is none).
std::string errorOf(const RawResponse& reply);
Json jsonOf(const RawResponse& reply);
// The member of a JSON object; throws (failing the test, not crashing it) when
// there is none.
const Json& member(const Json& object, std::string_view name);

}  // namespace tidecaster::testing
