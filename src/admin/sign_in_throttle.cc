/*
 * Limits password guesses by counting recent failures per key. An attempt chooses its keys, prunes
 * each and asks for its wait; only when none is blocked is the password checked, and the result
 * then clears or adds failures. Pruning must come first, because the wait and the record both take
 * the stored count as current.
 */
#include "admin/sign_in_throttle.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "net/ip_address.h"

namespace tidecaster {

void SignInThrottle::Table::prune(const std::string& key, std::int64_t now) {
  std::int64_t cutoff = now - kWindowMillis;
  // Keys whose latest failure left the window sit at the front.
  while (!order_.empty() && order_.front().times.back() < cutoff) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  // A key with a recent failure survives the loop above but may still hold older ones that no
  // longer count.
  auto found = index_.find(key);
  if (found == index_.end()) return;
  std::deque<std::int64_t>& times = found->second->times;
  while (!times.empty() && times.front() < cutoff) times.pop_front();
  if (times.empty()) forget(key);
}

std::optional<std::int64_t> SignInThrottle::Table::wait(const std::string& key, std::int64_t now) const {
  auto found = index_.find(key);
  if (found == index_.end() || found->second->times.size() < maxFailures_) return std::nullopt;
  // The block ends when the oldest failure leaves the window: one at 10,000 seen at 250,000 leaves
  // 60,000 ms.
  return found->second->times.front() + kWindowMillis - now;
}

void SignInThrottle::Table::record(const std::string& key, std::int64_t now) {
  auto found = index_.find(key);
  if (found == index_.end()) {
    if (index_.size() >= kMaxKeys) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back(Failures{key, {}});
    found = index_.emplace(key, std::prev(order_.end())).first;
  } else {
    // Moving the key to the back keeps the order by latest failure that pruning and eviction rely
    // on.
    order_.splice(order_.end(), order_, found->second);
  }
  found->second->times.push_back(now);
  assert(found->second->times.size() <= maxFailures_);
}

void SignInThrottle::Table::forget(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

SignInThrottle::Verdict SignInThrottle::attempt(const Attempt& who, std::int64_t now,
                                                const std::function<bool()>& passwordMatches) {
  struct Count {
    Table& table;
    std::string key;
  };
  std::vector<Count> counts;
  if (who.browser) {
    counts.push_back({browsers_, *who.browser});
  } else {
    std::string connecting = peerKey(who.peer);
    if (who.client) counts.push_back({clients_, connecting + "\n" + peerKey(*who.client)});
    counts.push_back({peers_, connecting});
  }
  std::lock_guard lock(mutex_);
  std::optional<std::int64_t> wait;
  for (Count& count : counts) {
    count.table.prune(count.key, now);
    if (std::optional<std::int64_t> own = count.table.wait(count.key, now)) wait = std::max(wait.value_or(0), *own);
  }
  // Rounds up: 1,001 ms gives 2 seconds. A failure exactly as old as the window is still held with
  // 0 ms left, and gives 1.
  if (wait) return {Verdict::Blocked, std::max<std::int64_t>((*wait + 999) / 1000, 1)};
  if (passwordMatches()) {
    for (Count& count : counts) {
      if (&count.table != &peers_) count.table.forget(count.key);
    }
    return {Verdict::Accepted};
  }
  for (Count& count : counts) count.table.record(count.key, now);
  return {Verdict::Rejected};
}

std::size_t SignInThrottle::clientCount() {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace tidecaster
