// The one request handler of the admin interface: security headers, routes,
// sign-in, the JSON API, the embedded page files and the cached icons.
#pragma once

#include <optional>
#include <string>

#include "core/config_store.h"
#include "core/json.h"
#include "net/http_server.h"
#include "poller/feed_poller.h"

namespace tidecaster {

class AdminServlet : public HttpHandler {
 public:
  AdminServlet(ConfigStore& store, FeedPoller& poller, std::optional<std::string> password);

  void service(HttpRequest& request, HttpResponse& response) override;

  static void json(HttpResponse& response, int status, const Json& tree);
  static void error(HttpResponse& response, int status, const std::string& message);

 private:
  ConfigStore& store_;
  FeedPoller& poller_;
};

}  // namespace tidecaster
