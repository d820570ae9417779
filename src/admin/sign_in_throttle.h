// Counts failed sign-ins and blocks further guesses for a while. An attempt
// counts for:
// - its remembered browser alone, when it presents a valid token
//   (BrowserTokens): kMaxFailuresPerBrowser block that browser, and no address
//   budget applies to it. Strangers who spend a proxy's budget cannot lock it
//   out, and cannot spend its budget without stealing its token.
// - otherwise, the pair of the address that connected and the client address
//   that the forwarding step reports (kMaxFailures block the pair: the rule a
//   well-behaved client meets; no pair when the headers name no usable
//   client, so that such guesses lock out neither a client they name nor the
//   proxy's own host), and the address that connected, whatever it forwards
//   (kMaxFailuresPerPeer block it, the right password included). So
//   no client without a token gets more than kMaxFailuresPerPeer guesses in a
//   window however it forges forwarding headers; behind a reverse proxy that
//   budget is shared by everyone behind it. Forged headers sent from one
//   address never block a client seen through another.
// Addresses count by peerKey (net/ip_address.h): IPv6 per /64, all loopback as
// one, a translated globally reachable IPv4 client as its IPv4 address.
//
// Times are monotonic milliseconds (Clock::monotonic), so setting the system
// time neither blocks anyone nor lifts a block. Kept in memory only, with caps
// on the keys held. Any thread; one lock.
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
  static constexpr std::size_t kMaxFailuresPerBrowser = limits::kMaxSignInFailuresPerBrowser;
  // Per table: when full, the key whose last failure is oldest makes room.
  static constexpr std::size_t kMaxKeys = limits::kMaxThrottledAddresses;

  struct Attempt {
    std::string peer;  // the address that connected
    // The client address after the forwarding step; absent when the
    // forwarding headers name no usable client (HttpRequest::clientUnknown):
    // the attempt then counts for the peer alone, and blocks no pair.
    std::optional<std::string> client;
    // The token digest of a remembered browser; absent for everyone else.
    std::optional<std::string> browser = std::nullopt;
  };

  struct Verdict {
    enum Kind { Blocked, Rejected, Accepted };
    Kind kind;
    // Whole seconds, rounded up, until the guess may be tried (Blocked only).
    std::int64_t retryAfterSeconds = 0;
  };

  // One sign-in attempt at now (monotonic). passwordMatches is called only
  // when nothing it counts for is blocked, under the lock, so concurrent
  // attempts are counted one after the other. A match forgets the failures of
  // the browser or of the pair (never the peer's, which everyone behind it
  // shares); a mismatch records one for each key the attempt counts for.
  Verdict attempt(const Attempt& who, std::int64_t now, const std::function<bool()>& passwordMatches);

  // Client pairs held.
  std::size_t clientCount();

 private:
  // Failure times per key, least recently failed first. Requires times that
  // never go back.
  class Table {
   public:
    explicit Table(std::size_t maxFailures) : maxFailures_(maxFailures) {}
    // Drops the keys whose failures all left the window, from the least
    // recently failed on, and the key's own failures that left it.
    void prune(const std::string& key, std::int64_t now);
    // Milliseconds until the key may try again; nothing when it may now.
    std::optional<std::int64_t> wait(const std::string& key, std::int64_t now) const;
    // Only while the key is not blocked: a key holds at most maxFailures_.
    void record(const std::string& key, std::int64_t now);
    void forget(const std::string& key);
    std::size_t size() const { return index_.size(); }

   private:
    struct Failures {
      std::string key;
      std::deque<std::int64_t> times;  // oldest first
    };
    using Order = std::list<Failures>;

    const std::size_t maxFailures_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
  };

  std::mutex mutex_;
  // Guarded by mutex_.
  Table clients_{kMaxFailures};
  Table peers_{kMaxFailuresPerPeer};
  Table browsers_{kMaxFailuresPerBrowser};
};

}  // namespace tidecaster
