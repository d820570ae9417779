// One HTTP exchange on its own curl handle: the request set up on the handle,
// each redirect hop started again on it, the address check of every
// connection, the response gathered by curl's callbacks on the client's
// worker thread, and the hand-over to the thread that waits for it. Internal
// to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/client_message.h"
#include "net/ip_address.h"
#include "net/limits.h"

namespace tidecaster {

class HttpExchange {
 public:
  // kBuffered keeps the body up to a cap; kStreaming hands it to a reader.
  enum class Mode { kBuffered, kStreaming };
  // kSettled: a 2xx head accepted at once (ClientRequest::acceptSuccessHead)
  // whose body has paused longer than limits::kMaxSuccessBodyPause.
  enum class Wait { kReady, kSettled, kTimedOut, kStopped };
  using Deadline = std::chrono::steady_clock::time_point;

  // Sets up a curl handle for the request. Throws ArgumentError for a request
  // that must not be sent, ExchangeError when curl refuses the set-up.
  HttpExchange(const ClientRequest& request, Mode mode, std::int64_t cap,
               std::chrono::milliseconds connectTimeout);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // The worker thread's side. The handle is null once released.
  CURL* handle() const { return easy_.get(); }
  void started();
  // The transfer on the handle has ended. True when the exchange goes on with
  // a redirect hop: the handle leaves the multi handle, nextHop() replaces it
  // and the new one is added.
  bool completed(CURLcode code);
  // Replaces the handle (removed from the multi handle) by a new one set up
  // for the redirect hop; false when the exchange failed instead (too many
  // redirects, no time left), the old handle kept.
  bool nextHop();
  // Ends the exchange with this failure unless it has ended already.
  void fail(std::shared_ptr<const Error> cause);
  // Lets a paused transfer go on; the handle must be in the multi handle.
  void resume();
  // Frees the curl handle after it has left the multi handle.
  void releaseHandle() { easy_.reset(); }

  // The waiting thread's side.
  Wait waitFinished(Deadline deadline, std::stop_token stop);
  Wait waitHead(Deadline deadline, std::stop_token stop);
  // Ends an exchange still in flight; callbacks then abort the transfer. An
  // exchange that has ended is left untouched.
  void abandon();
  bool finished() const;
  bool headReady() const;
  // The failure that ended the exchange, or null.
  std::shared_ptr<const Error> failure() const;
  // The whole response after a successful end.
  ClientResponse takeResponse();
  // For an accepted 2xx head (ClientRequest::acceptSuccessHead): ends the
  // exchange if it still runs and returns the response with the body read so
  // far, marked truncated. Absent for any other exchange.
  std::optional<ClientResponse> takeAccepted();
  // Status, headers and final URL; the body stays empty.
  ClientResponse head() const;
  // Appends at most max bytes of the streamed body; false at its end. Sets
  // resume when the worker must let the paused transfer go on.
  bool read(std::string& out, std::size_t max, std::stop_token stop, bool& resume);

 private:
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int onConnected(void* self, char* primaryIp, char*, int, int);
  bool mayConnect(const std::optional<IpEndpoint>& endpoint) const;
  void setUp(const ClientRequest& request, std::chrono::milliseconds connectTimeout);
  size_t header(std::string_view line);
  bool headEnded();
  // The absolute target of a redirect head that is to be followed, or "".
  std::string redirectTarget();
  size_t body(std::string_view bytes);
  void finishLocked(std::shared_ptr<const Error> cause);
  std::shared_ptr<const Error> mapFailure(CURLcode code) const;
  std::shared_ptr<const Error> capExceeded() const;
  std::shared_ptr<const Error> totalTimeout() const;
  bool declaresOverCap() const;
  // Under mutex_: a 2xx final head of an acceptSuccessHead request is in.
  bool acceptedLocked() const;

  const Mode mode_;
  const std::int64_t cap_;
  const std::chrono::milliseconds timeout_;
  const bool followRedirects_;
  const ClientRequest::Reach reach_;
  const std::optional<IpEndpoint> localException_;
  const bool acceptSuccessHead_;
  const bool headRequest_;
  // The list outlives the handle that points to it.
  std::unique_ptr<curl_slist, ListDeleter> headerList_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // Worker thread only.
  std::string method_;  // of the current hop: a redirect may turn it into GET
  std::chrono::steady_clock::time_point start_;
  bool statusLineDue_ = true;  // the next header line starts a response
  int stagedStatus_ = 0;
  std::vector<HttpHeader> staged_;
  std::uint64_t stagedBytes_ = 0;
  bool finalHeadSeen_ = false;  // later header lines are trailers
  int hop_ = 0;                 // 0 for the request's own URL, then one per redirect
  std::string redirectUrl_;     // set when the current hop ended at a redirect to follow
  bool hopConnected_ = false;   // the current hop has its connection
  bool firstHopLocal_ = false;  // hop 0 connected to a local target
  std::string refused_;         // the local address refused in the current hop

  // Shared with the waiting thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  ClientResponse response_;
  bool headReady_ = false;
  bool finished_ = false;
  std::shared_ptr<const Error> failure_;
  std::string pending_;  // streamed bytes not yet read
  bool paused_ = false;
  std::chrono::steady_clock::time_point lastArrival_;  // of the head or a body chunk
};

}  // namespace tidecaster
