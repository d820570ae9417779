// The count of open connections per peer (peerKey in net/ip_address.h), for
// the server's cap on connections from one party. Any thread; one lock.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tidecaster {

class PeerConnections {
 public:
  explicit PeerConnections(unsigned maxPerPeer) : maxPerPeer_(maxPerPeer) {}
  PeerConnections(const PeerConnections&) = delete;
  PeerConnections& operator=(const PeerConnections&) = delete;

  // Counts one more connection of the peer; false, counting nothing, when it
  // holds its share.
  bool admit(const std::string& key);
  // One admitted connection of the peer closed.
  void release(const std::string& key);

 private:
  const unsigned maxPerPeer_;
  std::mutex mutex_;
  // Guarded by mutex_; peers without connections have no entry.
  std::unordered_map<std::string, unsigned> open_;
};

}  // namespace tidecaster
