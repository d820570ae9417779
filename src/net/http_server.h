// The embedded HTTP server: one plain listener on one address and port,
// every request through the forwarding step to one handler. A thread per
// connection, so a handler that waits on the network blocks only its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>

#include "net/http_message.h"

struct MHD_Daemon;

namespace tidecaster {

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Called once the head has arrived. A handler that needs the body calls
  // response.deferUntilBody() and returns; it is then called again with
  // request.body set (or request.bodyTooLarge).
  virtual void service(HttpRequest& request, HttpResponse& response) = 0;
};

class HttpServer {
 public:
  // Bodies longer than this are not read to their end.
  static constexpr std::size_t kMaxBody = 1 << 20;

  // address: a numeric IPv4 or IPv6 address.
  HttpServer(std::string address, int port, HttpHandler& handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; throws IoError when the address cannot be bound.
  void start();
  // Stops serving and ends wait(); later calls do nothing.
  void stop();
  // Blocks until stop() was called.
  void wait();

  // The port actually bound (useful when constructed with port 0).
  int port() const { return port_; }

  // Not for callers: the library's callbacks enter here.
  struct Connection;
  int onRequest(void* connection, const char* url, const char* method, const char* uploadData,
                std::size_t* uploadSize, void** context);

 private:
  // Collect: the handler waits for the body. Drain: the reply is ready and
  // the body is read and dropped. DrainThenServe: the body was too large.
  enum class Phase { Collect, Drain, DrainThenServe, Done };
  int serve(void* connection, Connection& state, bool reply);
  int finish(void* connection, Connection& state);

  std::string address_;
  int port_;
  HttpHandler& handler_;
  MHD_Daemon* daemon_ = nullptr;
  std::stop_source stopping_;
  std::mutex mutex_;
  std::condition_variable stoppedSignal_;
  bool stopped_ = false;
};

}  // namespace tidecaster
