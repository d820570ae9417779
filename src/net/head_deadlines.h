// Fixed deadlines for request heads. A connection must deliver a whole request
// head within the limit of being opened, or of its previous reply; bytes that
// trickle in do not move the deadline. A watchdog thread shuts down the socket
// of a connection past its deadline, which makes the server library close it.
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

class HeadDeadlines {
 public:
  // One connection's deadline, from open() until close().
  class Watch {
   public:
    explicit Watch(int socket) : socket_(socket) {}

   private:
    friend class HeadDeadlines;
    const int socket_;
    // Monotonic nanoseconds when the head is due; 0 while none is awaited.
    std::atomic<std::int64_t> dueNanos_ = 0;
    std::list<Watch>::iterator place_;
  };

  explicit HeadDeadlines(std::chrono::milliseconds limit);
  // Stops the watchdog; every watch must have been closed.
  ~HeadDeadlines();
  HeadDeadlines(const HeadDeadlines&) = delete;
  HeadDeadlines& operator=(const HeadDeadlines&) = delete;

  // A new connection on this socket: its first head is due from now.
  Watch& open(int socket);
  // The head arrived: no deadline while the request is handled.
  static void headArrived(Watch& watch) { watch.dueNanos_.store(0, std::memory_order_relaxed); }
  // The reply went out: the next head is due from now.
  void awaitNextHead(Watch& watch) const;
  // Called before the socket is closed; the watch is gone afterwards.
  void close(Watch& watch);

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Guarded by mutex_; the watchdog holds it while it shuts sockets down, so
  // no socket is closed under it.
  std::list<Watch> watches_;
  // Last: the thread uses the members above.
  std::jthread watchdog_;
};

}  // namespace tidecaster
