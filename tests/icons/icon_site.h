// A local web site on 127.0.0.1 for the icon import tests: pages, manifests
// and icons at fixed targets, 404 for anything else, every request recorded,
// and a gate that holds chosen replies back until the test opens it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/uri.h"
#include "icons/feed_icons.h"
#include "testing/test_http_server.h"

namespace tidecaster::testing {

class IconSite {
 public:
  using Reply = std::function<void(TestHttpServer::Exchange&)>;

  IconSite();
  ~IconSite();

  // Serves the reply at the request target (path and query as sent).
  void on(const std::string& target, Reply reply);
  // 200 with the body and, when given, the Content-Type.
  void serve(const std::string& target, std::string body, std::string contentType = "");
  // The reply, once the gate is open (or after 20 seconds).
  Reply gated(Reply reply);
  void openGate();

  std::string url(std::string_view target) const { return server_.url(target); }
  // "http://127.0.0.1:port" without a path.
  std::string origin() const { return server_.url(""); }
  // 127.0.0.1 and the port.
  IpEndpoint endpoint() const;
  // Request targets in arrival order.
  std::vector<std::string> targets() const;
  std::size_t count(std::string_view target) const;
  // The first request for the target.
  std::optional<ReceivedRequest> request(std::string_view target) const;
  bool waitForRequests(std::size_t count) { return server_.waitForRequests(count); }

 private:
  void handle(TestHttpServer::Exchange& exchange);

  mutable std::mutex mutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = false;
  std::map<std::string, Reply> routes_;
  TestHttpServer server_;  // last: its threads use the members above
};

// A site-link table that the test fills, and where every feed's poll
// connected (nowhere until set: then no poll has got a feed either).
class SiteLinks : public FeedIcons::SiteLookup {
 public:
  void put(const std::string& feedUrl, std::optional<std::string> link);
  void setFeedAddress(std::optional<IpEndpoint> address);
  std::optional<std::string> siteLink(const std::string& feedUrl) const override;
  FeedIcons::SiteFindings findings(const std::string& feedUrl) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> links_;
  std::optional<IpEndpoint> address_;
};

// The IoError message of the call, or "no failure".
template <typename Call>
std::string failureOf(Call call) {
  try {
    call();
  } catch (const Error& failure) {
    return std::string(failure.typeName()) + ": " + failure.message().value_or("null");
  }
  return "no failure";
}

}  // namespace tidecaster::testing
