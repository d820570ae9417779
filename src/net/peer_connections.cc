/*
 * Keeps each peer's waiting connections in a linked list, oldest first, and the peers that have
 * any in lists indexed by how many connections they hold. open() and requestEnded() put an entry
 * into its peer's list; requestBegins(), close() and makeRoom() take it out. When open() pushes
 * the total over the room, makeRoom() walks the peers from the highest count down and shuts one
 * idle socket. The links run through the entries themselves, so an entry must stay alive until
 * close().
 */
#include "net/peer_connections.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>

#include "core/clock.h"

namespace tidecaster {
namespace {

// The kernel counts the time since a socket last received in whole clock
// ticks: bytes that came this soon after a connection began to wait may
// count as earlier ones.
constexpr std::int64_t kReceiveClockSlackMillis = 10;

}  // namespace

PeerConnections::PeerConnections(unsigned maxPerPeer, unsigned room)
    : maxPerPeer_(maxPerPeer), room_(room), byCount_(maxPerPeer + 1, nullptr) {}

bool PeerConnections::open(Entry& entry, const std::string& key) {
  std::lock_guard lock(mutex_);
  // Counted before the share is checked, because close() subtracts refused connections too.
  ++total_;
  auto [found, created] = peers_.try_emplace(key);
  Peer& peer = found->second;
  peer.key = &found->first;
  if (peer.open >= maxPerPeer_) {
    if (created) peers_.erase(found);
    return false;
  }
  // The peer must leave its list under the old count, since unlist() finds the list head by
  // peer.open; startWaiting() lists it again under the new one.
  unlist(peer);
  ++peer.open;
  entry.peer_ = &peer;
  startWaiting(entry);
  // The total falls only in close(), not at the shutdown, so newcomers that arrive before then
  // each shut a further connection.
  if (total_ > room_) makeRoom(entry);
  return true;
}

void PeerConnections::close(Entry& entry) {
  std::lock_guard lock(mutex_);
  --total_;
  Peer* peer = entry.peer_;
  if (!peer) return;
  stopWaiting(entry);
  entry.peer_ = nullptr;
  unlist(*peer);
  if (--peer->open == 0) {
    peers_.erase(peers_.find(*peer->key));
    return;
  }
  list(*peer);
}

void PeerConnections::requestBegins(Entry& entry) {
  std::lock_guard lock(mutex_);
  stopWaiting(entry);
}

void PeerConnections::requestEnded(Entry& entry) {
  std::lock_guard lock(mutex_);
  entry.served_ = true;
  // An entry shut for room stays out of the lists, and one already waiting is not linked twice.
  if (entry.peer_ && !entry.closing_ && !entry.waiting_) startWaiting(entry);
}

std::uint64_t PeerConnections::closedForRoom() {
  std::lock_guard lock(mutex_);
  return closedForRoom_;
}

unsigned PeerConnections::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void PeerConnections::startWaiting(Entry& entry) {
  Peer& peer = *entry.peer_;
  ++waiting_;
  entry.waiting_ = true;
  entry.waitingSinceNanos_ = steadyNanos();
  entry.previous_ = peer.lastWaiting;
  entry.next_ = nullptr;
  (peer.lastWaiting ? peer.lastWaiting->next_ : peer.firstWaiting) = &entry;
  peer.lastWaiting = &entry;
  list(peer);
}

void PeerConnections::stopWaiting(Entry& entry) {
  if (!entry.waiting_) return;
  Peer& peer = *entry.peer_;
  --waiting_;
  entry.waiting_ = false;
  (entry.previous_ ? entry.previous_->next_ : peer.firstWaiting) = entry.next_;
  (entry.next_ ? entry.next_->previous_ : peer.lastWaiting) = entry.previous_;
  entry.previous_ = entry.next_ = nullptr;
  if (!peer.firstWaiting) unlist(peer);
}

void PeerConnections::unlist(Peer& peer) {
  if (!peer.listed) return;
  peer.listed = false;
  (peer.previous ? peer.previous->next : byCount_[peer.open]) = peer.next;
  if (peer.next) peer.next->previous = peer.previous;
  peer.previous = peer.next = nullptr;
}

// Does nothing for a peer already listed or without waiting connections, so callers need not
// check. A peer goes in at the front, so among equal counts the one listed last is tried first.
void PeerConnections::list(Peer& peer) {
  if (peer.listed || !peer.firstWaiting) return;
  peer.listed = true;
  peer.previous = nullptr;
  peer.next = byCount_[peer.open];
  if (peer.next) peer.next->previous = &peer;
  byCount_[peer.open] = &peer;
}

void PeerConnections::makeRoom(const Entry& newcomer) {
  // With peers holding 5 and 2 connections, the one with 5 is tried first; the other gets its turn
  // only if none of the 5 can be closed. If no candidate is found, nothing is shut.
  for (unsigned count = maxPerPeer_; count > 0; --count) {
    Peer* peer = byCount_[count];
    while (peer) {
      // Saved now, because stopWaiting() on the peer's last waiting entry unlists the peer and
      // clears its links.
      Peer* nextPeer = peer->next;
      Entry* entry = peer->firstWaiting;
      while (entry) {
        Entry* nextEntry = entry->next_;
        if (entry != &newcomer) {
          // Either way it waits no more: it goes, or a request is coming in.
          bool arriving = receivedSince(*entry);
          stopWaiting(*entry);
          if (!arriving) {
            entry->closing_ = true;
            ::shutdown(entry->socket_, SHUT_RDWR);
            ++closedForRoom_;
            return;
          }
        }
        entry = nextEntry;
      }
      peer = nextPeer;
    }
  }
}

bool PeerConnections::receivedSince(const Entry& entry) {
  int unread = 0;
  if (::ioctl(entry.socket_, FIONREAD, &unread) == 0 && unread > 0) return true;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(entry.socket_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  // Before its first request any byte is the start of one; the library may
  // already have read it.
  if (!entry.served_) return size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received &&
                             info.tcpi_bytes_received > 0;
  std::int64_t waitedMillis = (steadyNanos() - entry.waitingSinceNanos_) / 1'000'000;
  // After a wait of 500 ms, bytes received 480 ms ago count as new (490 < 500), but bytes received
  // 495 ms ago do not (505).
  return static_cast<std::int64_t>(info.tcpi_last_data_recv) + kReceiveClockSlackMillis < waitedMillis;
}

}  // namespace tidecaster
