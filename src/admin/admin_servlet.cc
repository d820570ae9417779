#include "admin/admin_servlet.h"

#include "core/json_codec.h"

namespace tidecaster {

AdminServlet::AdminServlet(ConfigStore& store, FeedPoller& poller, std::optional<std::string>)
    : store_(store), poller_(poller) {}

void AdminServlet::service(HttpRequest&, HttpResponse& response) {
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set("X-Frame-Options", "DENY");
  response.headers.set("Referrer-Policy", "no-referrer");
  response.headers.set("Content-Security-Policy",
                       "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  error(response, 404, "Not found");
}

void AdminServlet::json(HttpResponse& response, int status, const Json& tree) {
  response.status = status;
  response.setContentType("application/json;charset=utf-8");
  response.body.clear();
  JsonCodec::write(tree, response.body);
}

void AdminServlet::error(HttpResponse& response, int status, const std::string& message) {
  Json body = Json::object();
  body.append("error", message);
  json(response, status, body);
}

}  // namespace tidecaster
