#include "admin/sign_in_throttle.h"

#include <algorithm>

#include "net/ip_address.h"

namespace tidecaster {

void SignInThrottle::Table::prune(const std::string& key, std::int64_t now) {
  std::int64_t cutoff = now - kWindowMillis;
  // Addresses whose latest failure left the window sit at the front.
  while (!order_.empty() && order_.front().times.back() < cutoff) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  auto found = index_.find(key);
  if (found == index_.end()) return;
  std::deque<std::int64_t>& times = found->second->times;
  while (!times.empty() && times.front() < cutoff) times.pop_front();
  if (times.empty()) forget(key);
}

std::optional<std::int64_t> SignInThrottle::Table::wait(const std::string& key, std::int64_t now) const {
  auto found = index_.find(key);
  if (found == index_.end() || found->second->times.size() < maxFailures_) return std::nullopt;
  return found->second->times.front() + kWindowMillis - now;
}

void SignInThrottle::Table::record(const std::string& key, std::int64_t now) {
  auto found = index_.find(key);
  if (found == index_.end()) {
    if (index_.size() >= kMaxAddresses) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back(Failures{key, {}});
    found = index_.emplace(key, std::prev(order_.end())).first;
  } else {
    order_.splice(order_.end(), order_, found->second);
  }
  std::deque<std::int64_t>& times = found->second->times;
  times.push_back(now);
  // A remembered client may fail past its peer's cap; the newest failures
  // alone decide how long the peer waits.
  if (times.size() > maxFailures_) times.pop_front();
}

void SignInThrottle::Table::forget(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

void SignInThrottle::SignedIn::prune(std::int64_t now) {
  while (!order_.empty() && order_.front().at < now - kRememberMillis) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
}

void SignInThrottle::SignedIn::add(const std::string& key, std::int64_t now) {
  auto found = index_.find(key);
  if (found != index_.end()) {
    order_.splice(order_.end(), order_, found->second);
    found->second->at = now;
    return;
  }
  if (index_.size() >= kMaxRemembered) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  order_.push_back({key, now});
  index_.emplace(key, std::prev(order_.end()));
}

SignInThrottle::Verdict SignInThrottle::attempt(const std::string& client, const std::string& peer,
                                                std::int64_t now, const std::function<bool()>& passwordMatches) {
  std::string clientKey = peerKey(client);
  std::string connectingKey = peerKey(peer);
  std::string pairKey = connectingKey + "\n" + clientKey;
  std::lock_guard lock(mutex_);
  clients_.prune(clientKey, now);
  peers_.prune(connectingKey, now);
  signedIn_.prune(now);
  std::optional<std::int64_t> wait = clients_.wait(clientKey, now);
  std::optional<std::int64_t> peerWait = peers_.wait(connectingKey, now);
  if (peerWait && !signedIn_.contains(pairKey)) wait = std::max(wait.value_or(0), *peerWait);
  if (wait) return {Verdict::Blocked, std::max<std::int64_t>((*wait + 999) / 1000, 1)};
  if (passwordMatches()) {
    clients_.forget(clientKey);
    signedIn_.add(pairKey, now);
    return {Verdict::Accepted};
  }
  clients_.record(clientKey, now);
  peers_.record(connectingKey, now);
  return {Verdict::Rejected};
}

std::size_t SignInThrottle::addressCount() {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace tidecaster
