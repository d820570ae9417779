// Counts failed sign-ins per client address and blocks an address after too
// many within a window. Kept in memory only, with a cap on the addresses held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tidecaster {

class SignInThrottle {
 public:
  static constexpr std::int64_t kWindowMillis = 300'000;
  static constexpr std::size_t kMaxFailures = 5;
  // When full, the address whose last failure is oldest makes room.
  static constexpr std::size_t kMaxAddresses = 10'000;

  struct Verdict {
    enum Kind { Blocked, Rejected, Accepted };
    Kind kind;
    // Whole seconds until the address may try again (Blocked only).
    std::int64_t retryAfterSeconds = 0;
  };

  // One sign-in attempt of an address at now. passwordMatches is called only
  // when the address is not blocked, under the lock, so concurrent attempts
  // of one address are counted one after the other. A match forgets the
  // address's failures; a mismatch records one.
  Verdict attempt(const std::string& address, std::int64_t now, const std::function<bool()>& passwordMatches);

  std::size_t addressCount();

 private:
  struct Failures {
    std::string address;
    std::deque<std::int64_t> times;  // oldest first, at most kMaxFailures
  };
  using Order = std::list<Failures>;

  void forgetExpired(std::int64_t now);

  std::mutex mutex_;
  // Least recently failed first.
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace tidecaster
