// The signed-in sessions of the admin interface: random tokens with a
// sliding expiry, kept in memory only. Times are monotonic milliseconds
// (Clock::monotonic), so setting the system time ends no session early and
// keeps none alive longer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "admin/limits.h"

namespace tidecaster {

class SessionTable {
 public:
  // A session lapses this long after the last request that renewed it.
  static constexpr std::int64_t kLifetimeMillis = limits::kMaxSessionIdleMillis;

  // Drops the sessions that have lapsed, then starts a new one and returns
  // its token (32 random bytes, URL-safe Base64 without padding).
  std::string create(std::int64_t now);
  // True while the token's expiry is not earlier than now, and then extends
  // it; a lapsed or unknown token is removed and answers false.
  bool renew(const std::string& token, std::int64_t now);
  // Whether renew() would accept the token, without renewing or removing it.
  bool valid(const std::string& token, std::int64_t now);
  void remove(const std::string& token);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> expiries_;
};

}  // namespace tidecaster
