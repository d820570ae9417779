/*
 * Keeps sessions in a list, with an index from token to list node. Creating or renewing a session
 * first drops lapsed ones from the front and leaves the touched one at the back, which makes the
 * front the one to evict.
 */
#include "admin/session_table.h"

#include <cassert>

#include "core/random.h"

namespace tidecaster {

SessionTable::SessionTable(std::size_t maxSessions) : maxSessions_(maxSessions) { assert(maxSessions_ > 0); }

std::string SessionTable::create(std::int64_t now) {
  // Drawn outside the lock: the random source may be slow.
  std::string token = random::urlSafeToken(32);
  std::lock_guard lock(mutex_);
  dropLapsedLocked(now);
  if (order_.size() >= maxSessions_) eraseLocked(order_.begin());
  order_.push_back({.token = token, .expiry = now + kLifetimeMillis});
  // The key must view the token inside the list node; the local string does not outlive the call.
  index_.emplace(order_.back().token, std::prev(order_.end()));
  assert(index_.size() == order_.size() && order_.size() <= maxSessions_);
  return token;
}

bool SessionTable::renew(std::string_view token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  dropLapsedLocked(now);
  auto found = index_.find(token);
  if (found == index_.end()) return false;
  Order::iterator session = found->second;
  // The drop above stops at the first live session, so a lapsed one behind it is caught here.
  if (session->expiry < now) {
    eraseLocked(session);
    return false;
  }
  session->expiry = now + kLifetimeMillis;
  // Splicing relinks the node, so the index entry stays valid.
  order_.splice(order_.end(), order_, session);
  return true;
}

bool SessionTable::valid(std::string_view token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(token);
  return found != index_.end() && found->second->expiry >= now;
}

void SessionTable::remove(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(token);
  if (found != index_.end()) eraseLocked(found->second);
}

std::size_t SessionTable::size() {
  std::lock_guard lock(mutex_);
  return order_.size();
}

void SessionTable::dropLapsedLocked(std::int64_t now) {
  while (!order_.empty() && order_.front().expiry < now) eraseLocked(order_.begin());
}

void SessionTable::eraseLocked(Order::iterator session) {
  // The index goes first, as its key views the token that the node owns.
  index_.erase(session->token);
  order_.erase(session);
}

}  // namespace tidecaster
