#include "admin/sign_in_throttle.h"

#include <algorithm>

namespace tidecaster {

void SignInThrottle::forgetExpired(std::int64_t now) {
  std::int64_t cutoff = now - kWindowMillis;
  // Addresses whose latest failure left the window sit at the front.
  while (!order_.empty() && order_.front().times.back() < cutoff) {
    index_.erase(order_.front().address);
    order_.pop_front();
  }
}

SignInThrottle::Verdict SignInThrottle::attempt(const std::string& address, std::int64_t now,
                                                const std::function<bool()>& passwordMatches) {
  std::lock_guard lock(mutex_);
  forgetExpired(now);
  std::int64_t cutoff = now - kWindowMillis;
  auto found = index_.find(address);
  if (found != index_.end()) {
    std::deque<std::int64_t>& times = found->second->times;
    while (!times.empty() && times.front() < cutoff) times.pop_front();
    if (times.empty()) {
      order_.erase(found->second);
      index_.erase(found);
      found = index_.end();
    }
  }
  if (found != index_.end() && found->second->times.size() >= kMaxFailures) {
    std::int64_t wait = (found->second->times.front() + kWindowMillis - now + 999) / 1000;
    return {Verdict::Blocked, std::max<std::int64_t>(wait, 1)};
  }
  if (passwordMatches()) {
    if (found != index_.end()) {
      order_.erase(found->second);
      index_.erase(found);
    }
    return {Verdict::Accepted};
  }
  if (found == index_.end()) {
    if (index_.size() >= kMaxAddresses) {
      index_.erase(order_.front().address);
      order_.pop_front();
    }
    order_.push_back(Failures{address, {}});
    found = index_.emplace(address, std::prev(order_.end())).first;
  } else {
    order_.splice(order_.end(), order_, found->second);
  }
  found->second->times.push_back(now);
  return {Verdict::Rejected};
}

std::size_t SignInThrottle::addressCount() {
  std::lock_guard lock(mutex_);
  return index_.size();
}

}  // namespace tidecaster
