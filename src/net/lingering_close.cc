/*
 * Reads out half-closed sockets on a background thread until the peer ends, an error comes or the
 * linger time runs out. adopt() records a socket in a table and a deadline queue under the mutex,
 * adds it to epoll and wakes the thread through an eventfd. The thread sleeps in epoll without the
 * mutex, then takes it to drain ready sockets, close expired ones and set its next timeout from
 * the queue's front.
 */
#include "net/lingering_close.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/error.h"
#include "net/limits.h"

namespace tidecaster {
namespace {

int checked(int fd, const char* what) {
  if (fd < 0) throw IoError(std::string("Cannot create ") + what + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

LingeringClose::LingeringClose()
    : epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "an epoll instance")),
      wakeup_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "an event descriptor")) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wakeup_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &event);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LingeringClose::~LingeringClose() {
  // epoll_wait does not watch the stop token, so the wake must follow the stop request. The join
  // comes before the closes because the thread still uses these descriptors.
  thread_.request_stop();
  wake();
  thread_.join();
  for (const auto& [socket, serial] : open_) ::close(socket);
  ::close(wakeup_);
  ::close(epoll_);
}

void LingeringClose::adopt(int socket) {
  ::shutdown(socket, SHUT_WR);
  std::lock_guard lock(mutex_);
  while (open_.size() >= limits::kMaxLingeringSockets && !order_.empty()) {
    Lingering oldest = order_.front();
    order_.pop_front();
    auto found = open_.find(oldest.socket);
    if (found != open_.end() && found->second == oldest.serial) closeLocked(oldest.socket);
  }
  // If descriptor 7 was adopted as serial 3, closed, and adopted again as serial 4, the old queue
  // entry finds 4 in the table and leaves the new socket alone.
  std::uint64_t serial = nextSerial_++;
  open_[socket] = serial;
  order_.push_back({steadyNanos() + std::chrono::nanoseconds(limits::kMaxLinger).count(), socket, serial});
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = socket;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
    closeLocked(socket);
    return;
  }
  // The thread may be waiting without a deadline.
  wake();
}

void LingeringClose::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeup_, &one, sizeof one);
}

void LingeringClose::closeLocked(int socket) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
  ::close(socket);
  open_.erase(socket);
}

// Entries share one linger time and are queued under the mutex, so the scan can stop at the first
// one not yet due.
void LingeringClose::closeExpiredLocked(std::int64_t now) {
  while (!order_.empty() && order_.front().dueNanos <= now) {
    Lingering oldest = order_.front();
    order_.pop_front();
    auto found = open_.find(oldest.socket);
    if (found != open_.end() && found->second == oldest.serial) closeLocked(oldest.socket);
  }
}

bool LingeringClose::drain(int socket) {
  char buffer[16384];
  for (;;) {
    ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    // Nothing left to read for now keeps the socket; end of stream (0) or another error gives it
    // up.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void LingeringClose::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "http-linger");
  epoll_event events[64];
  int timeoutMillis = -1;
  while (!stop.stop_requested()) {
    int count = ::epoll_wait(epoll_, events, 64, timeoutMillis);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
      int socket = events[i].data.fd;
      if (socket == wakeup_) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wakeup_, &count, sizeof count);
        continue;
      }
      // Sockets closed meanwhile by adopt() are no longer in the table.
      if (open_.count(socket) != 0 && !drain(socket)) closeLocked(socket);
    }
    std::int64_t now = steadyNanos();
    closeExpiredLocked(now);
    // Rounds up: 1.5 ms left gives 2, and 0.4 ms gives 1 instead of 0, which would spin until the
    // deadline.
    timeoutMillis = order_.empty() ? -1 : static_cast<int>((order_.front().dueNanos - now) / 1'000'000 + 1);
  }
}

}  // namespace tidecaster
