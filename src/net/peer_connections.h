// The server's open connections by peer (peerKey in net/ip_address.h), for
// two rules that keep a few clients from owning the server:
//   - a peer holds at most its share of connections;
//   - near the server's total, each new connection makes room by closing one
//     that waits for its next request (or its first): one of the peer that
//     holds the most, the one waiting longest first. A connection in the
//     middle of a request (its request line in, its handler running, its
//     reply going out) or one whose socket received bytes since it began to
//     wait is never closed so; those end by their phase deadlines.
// Any thread may call the members; one lock. The lock is held while a
// connection is shut down, and the server forgets a connection (close())
// before the library closes its socket, so no descriptor is shut after reuse.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tidecaster {

class PeerConnections {
  struct Peer;

 public:

  // One connection, from open() to close(); owned by the server's record of
  // the connection. Guarded by the table's lock.
  class Entry {
   public:
    explicit Entry(int socket) : socket_(socket) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class PeerConnections;
    const int socket_;
    // Null for a connection over its peer's share: counted in the total only.
    Peer* peer_ = nullptr;
    // In its peer's list of waiting connections, oldest first.
    bool waiting_ = false;
    std::int64_t waitingSinceNanos_ = 0;
    Entry* previous_ = nullptr;
    Entry* next_ = nullptr;
    // Shut down to make room: never waits again.
    bool closing_ = false;
    // A request of it ended (it waits for a next one, not its first).
    bool served_ = false;
  };

  // maxPerPeer: a peer's share. room: connections held before new ones make
  // room; the server's own limit should leave a little above it for the
  // connections that come while those closed for them are still closing.
  PeerConnections(unsigned maxPerPeer, unsigned room);
  PeerConnections(const PeerConnections&) = delete;
  PeerConnections& operator=(const PeerConnections&) = delete;

  // A new connection, waiting for its first request; makes room when the
  // server holds more than `room`. False when the peer already holds its
  // share: the connection is then counted in the total only, for the short
  // time until it is closed.
  bool open(Entry& entry, const std::string& key);
  // The connection closed (or is about to); the entry may go.
  void close(Entry& entry);
  // A request began on the connection (its request line is in).
  void requestBegins(Entry& entry);
  // The connection's reply went out: it waits for the next request.
  void requestEnded(Entry& entry);

  // Connections closed to make room so far.
  std::uint64_t closedForRoom();
  // Connections that wait for a request now.
  unsigned waiting();

 private:
  // Guarded by mutex_ (as every member below).
  struct Peer {
    // Its key in peers_.
    const std::string* key = nullptr;
    unsigned open = 0;
    Entry* firstWaiting = nullptr;
    Entry* lastWaiting = nullptr;
    // In byCount_[open] exactly while firstWaiting is set.
    bool listed = false;
    Peer* previous = nullptr;
    Peer* next = nullptr;
  };

  void startWaiting(Entry& entry);
  void stopWaiting(Entry& entry);
  void unlist(Peer& peer);
  void list(Peer& peer);
  void makeRoom(const Entry& newcomer);
  // Whether bytes came in since the connection began to wait.
  static bool receivedSince(const Entry& entry);

  const unsigned maxPerPeer_;
  const unsigned room_;
  std::mutex mutex_;
  // Peers without connections have no entry; a peer's address stays put
  // while it has one (node-based map).
  std::unordered_map<std::string, Peer> peers_;
  // The peers with waiting connections by their count of connections (index
  // 1 to maxPerPeer_): the first of the highest list gives way first.
  std::vector<Peer*> byCount_;
  unsigned total_ = 0;
  unsigned waiting_ = 0;
  std::uint64_t closedForRoom_ = 0;
};

}  // namespace tidecaster
