#include "net/peer_connections.h"

namespace tidecaster {

bool PeerConnections::admit(const std::string& key) {
  std::lock_guard lock(mutex_);
  unsigned& count = open_[key];
  if (count >= maxPerPeer_) return false;
  ++count;
  return true;
}

void PeerConnections::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(key);
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

}  // namespace tidecaster
