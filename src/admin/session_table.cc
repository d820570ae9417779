#include "admin/session_table.h"

#include <iterator>

#include "core/random.h"

namespace tidecaster {

std::string SessionTable::create(std::int64_t now) {
  // Drawn outside the lock: the random source may be slow.
  std::string token = random::urlSafeToken(32);
  std::lock_guard lock(mutex_);
  std::erase_if(expiries_, [now](const auto& session) { return session.second < now; });
  expiries_[token] = now + kLifetimeMillis;
  return token;
}

bool SessionTable::renew(const std::string& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = expiries_.find(token);
  if (it == expiries_.end()) return false;
  if (it->second < now) {
    expiries_.erase(it);
    return false;
  }
  it->second = now + kLifetimeMillis;
  return true;
}

bool SessionTable::valid(const std::string& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = expiries_.find(token);
  return it != expiries_.end() && it->second >= now;
}

void SessionTable::remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  expiries_.erase(token);
}

}  // namespace tidecaster
