#include "net/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/error.h"
#include "net/forwarded_headers.h"

namespace tidecaster {

// Per-request state kept by the library between callbacks.
struct HttpServer::Connection {
  HttpRequest request;
  HttpResponse response;
  std::string body;
  std::uint64_t received = 0;
  Phase phase = Phase::Done;
};

namespace {

constexpr unsigned kConnectionLimit = 512;
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr std::uint64_t kMaxDrain = 16 << 20;

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(cls)->headers.add(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(cls)->query.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

std::string peerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& reply) {
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  for (const auto& [name, value] : reply.headers.fields()) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result dispatch(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                    const char* uploadData, size_t* uploadSize, void** context) {
  int result = static_cast<HttpServer*>(cls)->onRequest(connection, url, method, uploadData, uploadSize, context);
  return result ? MHD_YES : MHD_NO;
}

void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<HttpServer::Connection*>(*context);
  *context = nullptr;
}

bool hasBody(const HttpRequest& request) {
  auto length = request.headers.get("Content-Length");
  if (length) return *length != "0";
  return request.headers.get("Transfer-Encoding").has_value();
}

}  // namespace

HttpServer::HttpServer(std::string address, int port, HttpHandler& handler)
    : address_(std::move(address)), port_(port), handler_(handler) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  sockaddr_storage storage{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address_.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port_));
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address_.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port_));
    flags |= MHD_USE_IPv6;
    length = sizeof(sockaddr_in6);
  } else {
    throw ArgumentError("Not a numeric address: " + address_);
  }
  (void)length;
  errno = 0;
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(port_), nullptr, nullptr, &dispatch, this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                             MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
                             MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr,
                             MHD_OPTION_END);
  if (!daemon_) {
    int error = errno;
    std::string where = (address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_) + ":" +
                        std::to_string(port_);
    throw IoError("Failed to bind to " + where + (error ? std::string(": ") + std::strerror(error) : ""));
  }
  if (port_ == 0) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    if (info) port_ = info->port;
  }
}

void HttpServer::stop() {
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    daemon = daemon_;
    daemon_ = nullptr;
  }
  // Handlers waiting on outgoing requests end before the threads are joined.
  stopping_.request_stop();
  if (daemon) MHD_stop_daemon(daemon);
  stoppedSignal_.notify_all();
}

void HttpServer::wait() {
  std::unique_lock lock(mutex_);
  stoppedSignal_.wait(lock, [this] { return stopped_; });
}

int HttpServer::onRequest(void* rawConnection, const char* url, const char* method, const char* uploadData,
                          std::size_t* uploadSize, void** context) {
  auto* connection = static_cast<MHD_Connection*>(rawConnection);
  auto* state = static_cast<Connection*>(*context);
  if (!state) {
    auto fresh = std::make_unique<Connection>();
    HttpRequest& request = fresh->request;
    request.method = method ? method : "";
    request.path = url && *url ? url : "/";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &request);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request);
    request.peerAddress = peerAddress(connection);
    request.stopToken = stopping_.get_token();
    applyForwardedHeaders(request, address_, port_);
    bool body = hasBody(request);
    state = fresh.release();
    *context = state;
    // The library keeps a connection open only for replies queued after the
    // first call, so even a request without a body is answered on the next.
    if (!body) {
      state->phase = Phase::Collect;
      return MHD_YES;
    }
    int result = serve(connection, *state, false);
    state->phase = state->response.deferred ? Phase::Collect : Phase::Drain;
    return result;
  }
  std::size_t size = *uploadSize;
  *uploadSize = 0;
  if (size > 0) {
    state->received += size;
    if (state->phase == Phase::Collect) {
      if (state->body.size() + size <= kMaxBody) {
        state->body.append(uploadData, size);
      } else {
        state->request.bodyTooLarge = true;
        state->body.clear();
        state->phase = Phase::DrainThenServe;
      }
    }
    // A client that sends far more than any request needs is cut off; up to
    // then the body is read and dropped, so the reply is not lost to a reset.
    if (state->phase != Phase::Collect && state->received > kMaxDrain) return finish(connection, *state);
    return MHD_YES;
  }
  return finish(connection, *state);
}

int HttpServer::finish(void* connection, Connection& state) {
  if (state.phase == Phase::Done) return MHD_YES;
  if (state.phase == Phase::Drain) {
    state.phase = Phase::Done;
    return send(static_cast<MHD_Connection*>(connection), state.response);
  }
  if (state.phase == Phase::Collect) state.request.body = std::move(state.body);
  state.phase = Phase::Done;
  return serve(connection, state, true);
}

int HttpServer::serve(void* connection, Connection& state, bool reply) {
  state.response = HttpResponse();
  try {
    handler_.service(state.request, state.response);
  } catch (const std::exception& e) {
    console::err("Admin request failed (" + state.request.method + " " + state.request.path + "): " + e.what());
    state.response = HttpResponse();
    state.response.status = 500;
    state.response.setContentType("text/plain;charset=utf-8");
    state.response.body = "Internal server error";
  }
  if (!reply || state.response.deferred) return MHD_YES;
  return send(static_cast<MHD_Connection*>(connection), state.response);
}

}  // namespace tidecaster
