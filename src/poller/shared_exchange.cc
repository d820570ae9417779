// The shared HTTP exchange of FeedPoller: the one buffered send of every
// caller, the reading of Retry-After, and the requests of a feed download
// (polls and title look-ups) and of a webhook call (deliveries and test sends).
#include "core/json_codec.h"
#include "net/retry_after.h"
#include "poller/feed_poller.h"
#include "poller/limits.h"

namespace tidecaster {
namespace {

constexpr const char* kFeedAccept = "application/rss+xml, application/atom+xml, application/xml, text/xml;q=0.9";

}  // namespace

ClientResponse FeedPoller::send(const HttpClient& client, const ClientRequest& request, std::int64_t cap,
                                std::stop_token stop) {
  return client.send(request, cap, std::move(stop));
}

std::int64_t FeedPoller::retryAfter(const ClientResponse& response, std::int64_t now) {
  return tidecaster::retryAfter(response, now);
}

ClientRequest FeedPoller::feedRequest(const std::string& feedUrl) {
  ClientRequest request;
  request.url = feedUrl;
  request.timeout = limits::kMaxFeedDownloadTime;
  request.setHeader("Accept", kFeedAccept);
  return request;
}

ClientRequest FeedPoller::webhookRequest(const std::string& url, const std::string& deliveryId,
                                         const Json& body) const {
  ClientRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = settings_.webhookTimeout;
  request.followRedirects = false;
  // A 2xx head says the endpoint has the entry: a body that stalls, breaks
  // off or runs long afterwards must not fail the attempt and resend it.
  request.acceptSuccessHead = true;
  request.setHeader("Content-Type", "application/json");
  request.setHeader("X-RSS-Delivery-ID", deliveryId);
  request.body = JsonCodec::toText(body);
  return request;
}

}  // namespace tidecaster
