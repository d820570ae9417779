// Counts failed sign-ins and blocks further guesses for a while. Every failure
// counts twice: for the client address that the forwarding step reports
// (kMaxFailures block it: the rule a well-behaved client meets), and for the
// peer that connected, whatever it forwards (kMaxFailuresPerPeer block it).
// So no client gets more than kMaxFailuresPerPeer guesses in a window, however
// it forges forwarding headers or whichever proxy passes them on; behind a
// reverse proxy, that budget is shared by everyone behind it, and once it is
// spent even the right password waits. Only a client that signed in through
// that same peer within kRememberMillis keeps its own rule then, so that
// strangers who spend a proxy's budget cannot lock the operator out; pairing
// the client with its peer keeps others from claiming it with forged headers.
// Addresses count by peerKey (net/ip_address.h): IPv6 per /64, all loopback as
// one.
//
// Kept in memory only, with caps on the addresses held. Any thread; one lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "admin/limits.h"

namespace tidecaster {

class SignInThrottle {
 public:
  // The limits of admin/limits.h under the throttle's names.
  static constexpr std::int64_t kWindowMillis = limits::kMaxSignInFailureAgeMillis;
  static constexpr std::size_t kMaxFailures = limits::kMaxSignInFailures;
  static constexpr std::size_t kMaxFailuresPerPeer = limits::kMaxSignInFailuresPerPeer;
  // Per table: when full, the address whose last failure is oldest makes room.
  static constexpr std::size_t kMaxAddresses = limits::kMaxThrottledAddresses;
  static constexpr std::int64_t kRememberMillis = limits::kMaxRememberedSignInAgeMillis;
  // When full, the client that signed in least recently makes room.
  static constexpr std::size_t kMaxRemembered = limits::kMaxRememberedSignIns;

  struct Verdict {
    enum Kind { Blocked, Rejected, Accepted };
    Kind kind;
    // Whole seconds, rounded up, until the guess may be tried (Blocked only).
    std::int64_t retryAfterSeconds = 0;
  };

  // One sign-in attempt at now. passwordMatches is called only when neither
  // address is blocked (the peer does not block a client it remembers), under
  // the lock, so concurrent attempts are counted one after the other. A match
  // forgets the client's failures (not the peer's) and remembers the client
  // with its peer; a mismatch records one failure for both.
  Verdict attempt(const std::string& client, const std::string& peer, std::int64_t now,
                  const std::function<bool()>& passwordMatches);

  // Client addresses held.
  std::size_t addressCount();

 private:
  // Failure times per address, least recently failed first.
  class Table {
   public:
    explicit Table(std::size_t maxFailures) : maxFailures_(maxFailures) {}
    // Drops the addresses whose failures all left the window, from the
    // least recently failed on, and the key's own failures that left it.
    void prune(const std::string& key, std::int64_t now);
    // Milliseconds until the address may try again; nothing when it may now.
    std::optional<std::int64_t> wait(const std::string& key, std::int64_t now) const;
    void record(const std::string& key, std::int64_t now);
    void forget(const std::string& key);
    std::size_t size() const { return index_.size(); }

   private:
    struct Failures {
      std::string key;
      std::deque<std::int64_t> times;  // oldest first, at most maxFailures_
    };
    using Order = std::list<Failures>;

    const std::size_t maxFailures_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
  };

  // Clients that signed in, by peer and client key, least recently signed in
  // first.
  class SignedIn {
   public:
    // Forgets the sign-ins older than kRememberMillis.
    void prune(std::int64_t now);
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    void add(const std::string& key, std::int64_t now);

   private:
    struct Entry {
      std::string key;
      std::int64_t at;
    };
    using Order = std::list<Entry>;

    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
  };

  std::mutex mutex_;
  // Guarded by mutex_.
  Table clients_{kMaxFailures};
  Table peers_{kMaxFailuresPerPeer};
  SignedIn signedIn_;
};

}  // namespace tidecaster
