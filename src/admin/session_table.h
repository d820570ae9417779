// The signed-in sessions of the admin interface: random tokens with a
// sliding expiry, kept in memory only, at most kMaxSessions of them. Times
// are monotonic milliseconds (Clock::monotonic), so setting the system time
// ends no session early and keeps none alive longer.
//
// Sessions are listed by their last renewal, least recent first, beside a
// hash index by token, so that a sign-in, a look-up and a renewal cost the
// same however many sessions there are. Every renewal sets the expiry to now
// plus the lifetime, so with a clock that never steps back the list is also in
// order of expiry: lapsed sessions are dropped from its front, each once, and a
// full table ends the session used least recently. A session that lapsed out
// of that order (under a clock that stepped back) is still refused when
// presented.
//
// Any thread; one lock, held for a constant amount of work per call
// (amortised: each session is dropped once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "admin/limits.h"

namespace tidecaster {

class SessionTable {
 public:
  // A session lapses this long after the last request that renewed it.
  static constexpr std::int64_t kLifetimeMillis = limits::kMaxSessionIdleMillis;
  // Sessions held; a sign-in beyond them ends the least recently used one.
  static constexpr std::size_t kMaxSessions = limits::kMaxSessions;

  // maxSessions: the service uses kMaxSessions; tests and benchmarks choose.
  explicit SessionTable(std::size_t maxSessions = kMaxSessions);
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Drops the sessions that have lapsed, ends the least recently used one
  // when the table is full, then starts a new one and returns its token (32
  // random bytes, URL-safe Base64 without padding).
  std::string create(std::int64_t now);
  // True while the token's expiry is not earlier than now, and then extends
  // it; a lapsed or unknown token is removed and answers false.
  bool renew(std::string_view token, std::int64_t now);
  // Whether renew() would accept the token, without renewing or removing it.
  bool valid(std::string_view token, std::int64_t now);
  void remove(std::string_view token);
  std::size_t size();

 private:
  struct Session {
    std::string token;
    std::int64_t expiry;  // epoch ms; valid while not earlier than now
  };
  using Order = std::list<Session>;

  // Requires mutex_. Drops lapsed sessions from the front of order_.
  void dropLapsedLocked(std::int64_t now);
  // Requires mutex_.
  void eraseLocked(Order::iterator session);

  const std::size_t maxSessions_;
  std::mutex mutex_;
  // Guarded by mutex_. order_ holds every session, least recently renewed
  // first, at most maxSessions_; index_ has one entry per session, its key a
  // view of the token in order_ (list nodes never move).
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;
};

}  // namespace tidecaster
