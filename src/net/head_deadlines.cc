/*
 * Enforces a time limit on request heads with one watchdog thread that scans the open watches and
 * shuts down overdue sockets. Opening a watch sets its due time, an arriving head clears it to 0,
 * and a finished reply sets it again. The mutex guards the list, while due times are atomics that
 * change without it.
 */
#include "net/head_deadlines.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>

namespace tidecaster {
namespace {

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HeadDeadlines::HeadDeadlines(std::chrono::milliseconds limit)
    : limit_(limit), watchdog_([this](std::stop_token stop) { run(stop); }) {}

HeadDeadlines::~HeadDeadlines() {
  watchdog_.request_stop();
  wake_.notify_all();
}

HeadDeadlines::Watch& HeadDeadlines::open(int socket) {
  std::lock_guard lock(mutex_);
  Watch& watch = watches_.emplace_back(socket);
  // List iterators survive other insertions and removals, so close() can erase by this one without
  // a search.
  watch.place_ = std::prev(watches_.end());
  awaitNextHead(watch);
  return watch;
}

void HeadDeadlines::awaitNextHead(Watch& watch) const {
  watch.dueNanos_.store(nowNanos() + std::chrono::nanoseconds(limit_).count(), std::memory_order_relaxed);
}

void HeadDeadlines::close(Watch& watch) {
  std::lock_guard lock(mutex_);
  watches_.erase(watch.place_);
}

void HeadDeadlines::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "http-deadlines");
  // A coarse scan suffices: the deadline is long against the scan period.
  auto period = std::clamp(limit_ / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate stays false, so only the elapsed period or a stop request ends the wait.
    wake_.wait_for(lock, stop, period, [] { return false; });
    if (stop.stop_requested()) return;
    // A limit of 1000 ms is scanned about every 125 ms, so an overdue head can last roughly that
    // much longer.
    std::int64_t now = nowNanos();
    for (Watch& watch : watches_) {
      std::int64_t due = watch.dueNanos_.load(std::memory_order_relaxed);
      // The exchange fails when a head arrived or a reply went out meanwhile.
      if (due != 0 && due <= now && watch.dueNanos_.compare_exchange_strong(due, 0)) {
        ::shutdown(watch.socket_, SHUT_RDWR);
      }
    }
  }
}

}  // namespace tidecaster
