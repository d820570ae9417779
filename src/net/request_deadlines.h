// Fixed deadlines for every phase of a request in which the server waits on
// the client: the head, the body and the taking of the reply. Each phase must
// end within its fixed time, and a body (either way) earns more time only by
// its bytes at the minimum transfer rate, so bytes that trickle in or out
// cannot hold a connection. A watchdog thread shuts down the socket of a
// connection past its deadline, which makes the server library close it.
// While the handler has the request there is no deadline: it bounds its own
// waits.
//
// Any thread may call the members. open() and close() take the lock; the
// calls made per request only store an atomic, so a busy connection costs the
// watchdog nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace tidecaster {

class RequestDeadlines {
 public:
  struct Limits {
    std::chrono::milliseconds head;
    // Fixed parts of the body and reply phases.
    std::chrono::milliseconds body;
    std::chrono::milliseconds reply;
    // Each this many bytes of a body add one second to its phase.
    std::uint64_t minBytesPerSecond;
  };

  // One connection's deadline, from open() until close().
  class Watch {
   public:
    explicit Watch(int socket) : socket_(socket) {}

   private:
    friend class RequestDeadlines;
    const int socket_;
    // Monotonic nanoseconds when the current phase must end; 0 while none
    // runs (the handler has the request) or once the watchdog fired.
    std::atomic<std::int64_t> dueNanos_ = 0;
    std::list<Watch>::iterator place_;
  };

  explicit RequestDeadlines(Limits limits);
  // Stops the watchdog; every watch must have been closed.
  ~RequestDeadlines();
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  // A new connection on this socket: its first head is due from now.
  Watch& open(int socket);
  // The reply went out: the next head is due from now.
  void awaitNextHead(Watch& watch) const;
  // The head arrived: its body is due from now.
  void awaitBody(Watch& watch) const;
  // Body bytes that the handler reads arrived: they earn their time. Nothing
  // once the deadline has passed.
  void bodyArrived(Watch& watch, std::uint64_t bytes) const;
  // The handler has the request: no deadline until its reply.
  static void handlerRuns(Watch& watch) { watch.dueNanos_.store(0, std::memory_order_relaxed); }
  // A reply with a body of this many bytes was queued: the client must take
  // it from now.
  void awaitReply(Watch& watch, std::uint64_t bodyBytes) const;
  // Called before the socket is closed; the watch is gone afterwards.
  void close(Watch& watch);

 private:
  std::int64_t transferNanos(std::uint64_t bytes) const;
  void run(std::stop_token stop);

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Guarded by mutex_; the watchdog holds it while it shuts sockets down, so
  // no socket is closed under it.
  std::list<Watch> watches_;
  // Last: the thread uses the members above.
  std::jthread watchdog_;
};

}  // namespace tidecaster
