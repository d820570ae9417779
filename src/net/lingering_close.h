// The close of a connection whose reply went out before its request body was
// read. Closing a socket that holds unread bytes makes the kernel send a
// reset, which can destroy the reply before the client has read it; so the
// write side is shut, and whatever still arrives is read and dropped until the
// client closes or limits::kMaxLinger has passed.
//
// One thread owns the lingering sockets; any thread may hand one over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tidecaster {

class LingeringClose {
 public:
  LingeringClose();
  // Closes every socket still lingering.
  ~LingeringClose();
  LingeringClose(const LingeringClose&) = delete;
  LingeringClose& operator=(const LingeringClose&) = delete;

  // Takes ownership of the descriptor (a duplicate of the connection's own,
  // so that the server library may close its copy at once).
  void adopt(int socket);

 private:
  struct Lingering {
    std::int64_t dueNanos;
    int socket;
    std::uint64_t serial;  // tells a reused descriptor number apart
  };

  void run(std::stop_token stop);
  void wake();
  // Reads and drops what is there; false once the socket is done with.
  static bool drain(int socket);
  // Requires mutex_.
  void closeLocked(int socket);
  void closeExpiredLocked(std::int64_t now);

  const int epoll_;
  const int wakeup_;
  std::mutex mutex_;
  // Guarded by mutex_: the open sockets by number, with their serial, and
  // their deadlines in order of adoption (entries of closed sockets stay
  // until they reach the front).
  std::unordered_map<int, std::uint64_t> open_;
  std::deque<Lingering> order_;
  std::uint64_t nextSerial_ = 0;
  // Last: the thread uses the members above.
  std::jthread thread_;
};

}  // namespace tidecaster
