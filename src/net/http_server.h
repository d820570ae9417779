// The embedded HTTP server: one plain listener on one address and port (both
// IPv4 and IPv6 on "::"), every request through the forwarding step to one
// handler. A small pool of threads serves every connection from epoll; a
// handler that waits on the network runs on a worker of its own while its
// connection is suspended, so that no pool thread waits.
//
// Hostile clients: connections are capped in total and per peer (peerKey:
// an IPv4 address, an IPv6 /64, all loopback addresses as one), and near the
// total a new connection makes room by closing one that waits for its next
// request (PeerConnections); each phase in which the server waits on the
// client (head, body, taking the reply) has a deadline that trickled bytes
// cannot extend; a head over its size or field count is answered 431, and
// one whose framing is unsound 400 or 501 (RequestFraming), at once and
// closing; a body is read only up to the limit that the handler sets from
// the head; and a reply sent before its body was read closes the connection
// with a bounded lingering close. Each connection's memory in the library is
// fixed (kConnectionMemoryBytes), so the server's at its cap is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "core/worker_pool.h"
#include "net/http_message.h"
#include "net/limits.h"
#include "net/lingering_close.h"
#include "net/peer_connections.h"
#include "net/request_framing.h"
#include "net/request_deadlines.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tidecaster {

class HttpHandler {
 public:
  // What the server does with one request, decided from its head.
  struct Plan {
    // A longer body is not read: the handler gets bodyTooLarge instead, and
    // the connection closes after the reply.
    std::size_t maxBodyBytes = 0;
    // The handler may wait on the network: it runs off the pool thread.
    bool waitsOnNetwork = false;
  };

  virtual ~HttpHandler() = default;
  // Called on a pool thread once the head has arrived; must not block.
  virtual Plan plan(const HttpRequest& head) = 0;
  // Called once per request with the whole body, or with bodyTooLarge set.
  // The handler answers its own failures; anything that escapes gets a bare
  // 500. The reply's fields should stay within 1 KiB: the connection's
  // memory holds them beside the request head (kReplyHeadRoomBytes).
  virtual void service(HttpRequest& request, HttpResponse& response) = 0;
};

class HttpServer {
 public:
  // The connection limits are those of net/limits.h.
  static constexpr unsigned kMaxConnectionsPerPeer = limits::kMaxConnectionsPerPeer;
  // Handlers waiting on the network at once; more wait for a free worker.
  static constexpr std::size_t kNetworkWorkers = 16;
  // The library's memory for one connection: the request head, an entry per
  // field, cookie and query parameter (about 80 bytes each), a copy of the
  // Cookie field, and the head of the reply. Every head within the limits
  // fits with room for the reply; a connection that served a request keeps
  // all of it until it closes.
  static constexpr std::size_t kLibraryBytesPerField = 80;
  static constexpr std::size_t kReplyHeadRoomBytes = 2 << 10;
  static constexpr std::size_t kConnectionMemoryBytes = 26 << 10;
  static_assert(kConnectionMemoryBytes >= 2 * limits::kMaxRequestHeadBytes +
                                              limits::kMaxRequestHeadFields * kLibraryBytesPerField +
                                              kReplyHeadRoomBytes);

  struct Settings {
    std::chrono::milliseconds headDeadline = limits::kMaxRequestHeadWait;
    std::chrono::milliseconds bodyDeadline = limits::kMaxRequestBodyWait;
    std::chrono::milliseconds replyDeadline = limits::kMaxReplyWait;
    std::uint64_t minTransferBytesPerSecond = limits::kMinTransferBytesPerSecond;
    // Fewer when the process may not open that many files.
    unsigned maxConnections = limits::kMaxServerConnections;
    // Threads serving connections; 0 means one per core.
    unsigned poolThreads = 0;
  };

  // address: a numeric IPv4 or IPv6 address.
  HttpServer(std::string address, int port, HttpHandler& handler);
  HttpServer(std::string address, int port, HttpHandler& handler, Settings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; throws IoError when the address cannot be bound.
  void start();
  // Stops serving and ends wait(); handlers waiting on the network are asked
  // to stop and awaited. Later calls do nothing.
  void stop();
  // Blocks until stop() was called.
  void wait();

  // The port actually bound (useful when constructed with port 0).
  int port() const { return port_; }
  // Connections closed so far to make room for new ones.
  std::uint64_t connectionsClosedForRoom() { return peers_.closedForRoom(); }
  // Connections that wait for a request now (tests wait for a reply's end
  // with it: the client may read the reply before the server is done).
  unsigned connectionsWaiting() { return peers_.waiting(); }

  // Not for callers: the library's callbacks enter here.
  struct Exchange;
  struct Link;
  void onConnection(MHD_Connection* connection, void** context, bool started);
  void onRequestLine(MHD_Connection* connection, const char* uri);
  int onRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                const char* uploadData, std::size_t* uploadSize, void** context);
  void onCompleted(MHD_Connection* connection, Exchange* exchange);
  // The library is about to answer a request by itself (with this status,
  // once it names it).
  void onLibraryError(unsigned status);

 private:
  // Whether the head is within its size and field count; answers it when not.
  bool headAccepted(MHD_Connection* connection, Link& link);
  void answerPastLibrary(Link& link, const HeadRefusal& refusal);
  Exchange* beginExchange(MHD_Connection* connection, Link* link, const char* url, const char* method,
                          const char* version);
  int receive(Exchange& exchange, const char* data, std::size_t size);
  // Serves the exchange now, or hands it to a network worker.
  int dispatch(Exchange& exchange);
  void serve(Exchange& exchange);
  int reply(Exchange& exchange);
  void runSuspended(Exchange* exchange);

  std::string address_;
  int port_;
  HttpHandler& handler_;
  const Settings settings_;
  // The library's limit on connections (fewer under a low open-file limit).
  const unsigned connectionLimit_;
  std::stop_source stopping_;
  RequestDeadlines deadlines_;
  PeerConnections peers_;
  LingeringClose lingering_;
  WorkerPool networkWorkers_;

  std::mutex mutex_;
  std::condition_variable stoppedSignal_;
  // Guarded by mutex_.
  bool stopped_ = false;
  // Exchanges whose connection is suspended while a network worker has them.
  std::unordered_set<Exchange*> suspended_;
  // Set by start(), cleared by stop(); the library's threads run in between.
  MHD_Daemon* daemon_ = nullptr;
  // Exchanges with a large body, not yet completed.
  std::atomic<int> largeExchanges_ = 0;
  // Connections answered past the library, not yet closed.
  std::atomic<int> pastLibrary_ = 0;
};

}  // namespace tidecaster
