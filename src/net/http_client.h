// The one HTTP client of the program, over libcurl. A worker thread of its own
// runs every exchange; a caller blocks only its own thread, and a stop request
// reaches a waiting caller at once. Safe for concurrent use.
//
// Every request carries "User-Agent: Tidecaster/1.0" and "Accept-Encoding:
// gzip", connects within the connect timeout, has gzip-encoded bodies decoded,
// uses no proxy, speaks only http and https (redirects too), follows at most
// limits::kMaxRedirects redirects (301, 302, 303, 307, 308) unless the
// request switches them off, connects only where its ClientRequest::Reach
// allows, and verifies TLS peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "net/client_message.h"
#include "net/limits.h"

namespace tidecaster {

class HttpExchange;

class HttpClient {
 public:
  struct Settings {
    std::chrono::milliseconds connectTimeout = limits::kMaxConnectTime;
    // How long send() waits for an exchange before giving up on it.
    std::chrono::milliseconds exchangeWait = limits::kMaxExchangeWait;
  };
  class Stream;

  // Initialises libcurl. Call once on the main thread before any other
  // thread starts; later calls do nothing. Throws IoError on failure.
  static void globalInit();

  HttpClient();
  explicit HttpClient(Settings settings);
  // Stops the client.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the worker thread. Throws IoError when it cannot start, StateError
  // after stop().
  void start();
  // Ends every exchange in flight (they fail) and the worker thread; sends
  // after this fail at once. Later calls do nothing.
  void stop();

  // Runs the request and returns the response for every HTTP status, with at
  // most cap body bytes. Fails with:
  // - ExchangeError when the exchange failed, wrapping the cause: ArgumentError
  //   "Buffering capacity <cap> exceeded" (body or declared length over the
  //   cap), TimeoutError "Total timeout <ms> ms elapsed", SocketTimeoutError
  //   "Connect Timeout", IoError "Refusing to connect to a local address:
  //   <address>", or IoError with the network's own message;
  // - TimeoutError without message when the exchange wait runs out;
  // - InterruptedError without message when stop is requested.
  // The exchange is aborted before any failure reaches the caller. A request
  // with acceptSuccessHead returns once a 2xx head is in, whatever happens
  // after it. Throws ArgumentError for a request that must not be sent (see
  // ClientRequest).
  ClientResponse send(const ClientRequest& request, std::int64_t cap, std::stop_token stop = {}) const;
  // Whether a failure of send() means that the endpoint gave no answer: the
  // connection failed, or the exchange or its wait ran out of time. An answer
  // over the cap, a request refused before sending or a stop is not that.
  static bool gotNoAnswer(const std::exception& failure);
  // Whether a failure of send() or open() is a hop that the request's Reach
  // did not allow (kLocalTargetRefusal).
  static bool refusedLocalTarget(const std::exception& failure);

  // Starts the request and waits at most headWait for the head of its
  // response; the caller then reads the body from the stream. The request's
  // timeout covers the body as well. Fails like send(), TimeoutError without
  // message standing for the head wait.
  Stream open(const ClientRequest& request, std::chrono::milliseconds headWait,
              std::stop_token stop = {}) const;

 private:
  class Worker;

  Settings settings_;
  std::shared_ptr<Worker> worker_;
  std::mutex lifecycle_;
  std::thread thread_;
};

// The body of a response as it arrives, read in chunks by one thread. Closing
// or destroying the stream abandons the unread rest.
class HttpClient::Stream {
 public:
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // Status, headers and final URL; the body stays empty.
  const ClientResponse& head() const { return head_; }
  int status() const { return head_.status; }

  // Appends at most max (> 0) body bytes to out, waiting for some to arrive;
  // returns false at the end of the body or once closed. Fails with
  // ExchangeError (the request's total timeout included) or InterruptedError
  // when the stop given to open() is requested; the stream is closed then.
  bool read(std::string& out, std::size_t max);
  void close();

 private:
  friend class HttpClient;
  Stream(std::shared_ptr<Worker> worker, std::shared_ptr<HttpExchange> exchange,
         std::stop_token stop);

  std::shared_ptr<Worker> worker_;
  std::shared_ptr<HttpExchange> exchange_;
  std::stop_token stop_;
  ClientResponse head_;
};

}  // namespace tidecaster
