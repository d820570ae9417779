/*
 * Runs a small web site for the icon tests and a table of site links that stands in for the feed
 * lookup. Tests register replies by request target; server threads look them up under the mutex
 * and run them after releasing it. Gated replies wait until the test opens the gate. What was
 * requested is read back from the server's own record.
 */
#include "icon_site.h"

#include <chrono>

namespace tidecaster::testing {

IconSite::IconSite() : server_([this](TestHttpServer::Exchange& exchange) { handle(exchange); }) {}

// Runs before the members are destroyed and frees any reply still waiting at the gate, which could
// otherwise hold a server thread for up to 20 seconds.
IconSite::~IconSite() { openGate(); }

void IconSite::on(const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(reply);
}

void IconSite::serve(const std::string& target, std::string body, std::string contentType) {
  std::vector<std::pair<std::string, std::string>> headers;
  // An empty type leaves the header out altogether instead of sending it empty.
  if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
  on(target, [reply = httpReply(200, body, headers)](TestHttpServer::Exchange& exchange) { exchange.write(reply); });
}

// The returned reply keeps a pointer to this site and must not outlive it.
IconSite::Reply IconSite::gated(Reply reply) {
  return [this, reply](TestHttpServer::Exchange& exchange) {
    {
      std::unique_lock lock(mutex_);
      // Waiting gives up the mutex, so openGate can get in. The result is ignored on purpose of
      // the time limit: the reply goes out either way.
      gateChanged_.wait_for(lock, std::chrono::seconds(20), [this] { return gateOpen_; });
    }
    reply(exchange);
  };
}

void IconSite::openGate() {
  std::lock_guard lock(mutex_);
  // Nothing closes the gate again, so gated replies that arrive later pass at once.
  gateOpen_ = true;
  gateChanged_.notify_all();
}

IpEndpoint IconSite::endpoint() const { return IpEndpoint{*parseIpAddress("127.0.0.1"), server_.port()}; }

std::vector<std::string> IconSite::targets() const {
  std::vector<std::string> targets;
  for (const ReceivedRequest& request : server_.requests()) targets.push_back(request.target);
  return targets;
}

std::size_t IconSite::count(std::string_view target) const {
  std::size_t n = 0;
  for (const ReceivedRequest& request : server_.requests()) n += request.target == target;
  return n;
}

std::optional<ReceivedRequest> IconSite::request(std::string_view target) const {
  for (const ReceivedRequest& request : server_.requests()) {
    if (request.target == target) return request;
  }
  return std::nullopt;
}

void IconSite::handle(TestHttpServer::Exchange& exchange) {
  Reply reply;
  {
    // Only the copy is made under the lock. A gated reply locks the same mutex, which is not
    // recursive, so calling it in here would deadlock.
    std::lock_guard lock(mutex_);
    auto found = routes_.find(exchange.request().target);
    if (found != routes_.end()) reply = found->second;
  }
  if (reply) {
    reply(exchange);
  } else {
    exchange.write(httpReply(404, "missing"));
  }
}

void SiteLinks::put(const std::string& feedUrl, std::optional<std::string> link) {
  std::lock_guard lock(mutex_);
  links_[feedUrl] = std::move(link);
}

void SiteLinks::setFeedAddress(std::optional<IpEndpoint> address) {
  std::lock_guard lock(mutex_);
  address_ = address;
}

FeedIcons::SiteFindings SiteLinks::findings(const std::string& feedUrl) const {
  // Must come before the lock below, because siteLink takes the same mutex itself.
  std::optional<std::string> link = siteLink(feedUrl);
  std::lock_guard lock(mutex_);
  return {.siteLink = std::move(link), .feedAddress = address_, .polled = address_.has_value()};
}

std::optional<std::string> SiteLinks::siteLink(const std::string& feedUrl) const {
  std::lock_guard lock(mutex_);
  auto found = links_.find(feedUrl);
  // A feed that was never entered and one entered without a link look the same to the caller.
  return found == links_.end() ? std::nullopt : found->second;
}

}  // namespace tidecaster::testing
