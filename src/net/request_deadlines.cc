/*
 * Holds one atomic due time per connection and lets a watchdog thread shut the sockets whose time
 * has passed. The phase calls overwrite that time without the lock, bodyArrived() extends it, and
 * the watchdog scans the list of watches periodically. The mutex guards the list, so open() and
 * close() wait for a running scan.
 */
#include "net/request_deadlines.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>

#include "core/clock.h"

namespace tidecaster {
namespace {

std::int64_t nanos(std::chrono::milliseconds duration) { return std::chrono::nanoseconds(duration).count(); }

}  // namespace

RequestDeadlines::RequestDeadlines(Limits limits)
    : limits_(limits), watchdog_([this](std::stop_token stop) { run(stop); }) {}

RequestDeadlines::~RequestDeadlines() {
  watchdog_.request_stop();
  wake_.notify_all();
}

RequestDeadlines::Watch& RequestDeadlines::open(int socket) {
  std::lock_guard lock(mutex_);
  Watch& watch = watches_.emplace_back(socket);
  // The watch keeps its own list position, so close() can erase it without a search; list
  // iterators stay valid while other watches come and go.
  watch.place_ = std::prev(watches_.end());
  awaitNextHead(watch);
  return watch;
}

void RequestDeadlines::awaitNextHead(Watch& watch) const {
  watch.dueNanos_.store(steadyNanos() + nanos(limits_.head), std::memory_order_relaxed);
}

void RequestDeadlines::awaitBody(Watch& watch) const {
  watch.dueNanos_.store(steadyNanos() + nanos(limits_.body), std::memory_order_relaxed);
}

void RequestDeadlines::bodyArrived(Watch& watch, std::uint64_t bytes) const {
  std::int64_t earned = transferNanos(bytes);
  std::int64_t due = watch.dueNanos_.load(std::memory_order_relaxed);
  // A deadline that passed stays passed: the watchdog has set it to 0.
  while (due != 0 && !watch.dueNanos_.compare_exchange_weak(due, due + earned, std::memory_order_relaxed)) {
  }
}

// The whole body's time is granted at once, unlike a request body's, which is earned as bytes
// arrive. With a 20 s fixed part and 4096 bytes per second, a 40960-byte reply gets 30 s.
void RequestDeadlines::awaitReply(Watch& watch, std::uint64_t bodyBytes) const {
  watch.dueNanos_.store(steadyNanos() + nanos(limits_.reply) + transferNanos(bodyBytes), std::memory_order_relaxed);
}

void RequestDeadlines::close(Watch& watch) {
  std::lock_guard lock(mutex_);
  watches_.erase(watch.place_);
}

// At 4096 bytes per second, 10240 bytes give 2 whole seconds plus 2048 * 10^9 / 4096 ns, so 2.5 s.
// A rate of 0 is taken as 1 to avoid dividing by zero.
std::int64_t RequestDeadlines::transferNanos(std::uint64_t bytes) const {
  const std::uint64_t rate = std::max<std::uint64_t>(limits_.minBytesPerSecond, 1);
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // Whole seconds and the rest apart, so that no product overflows.
  return static_cast<std::int64_t>(bytes / rate * kSecond + bytes % rate * kSecond / rate);
}

void RequestDeadlines::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "http-deadlines");
  // A coarse scan suffices: the deadlines are long against the scan period.
  auto shortest = std::min({limits_.head, limits_.body, limits_.reply});
  // A shortest limit of 20 s gives 2.5 s, cut to 250 ms; one of 400 ms gives 50 ms. A deadline can
  // fire about one period late.
  auto period = std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::unique_lock lock(mutex_);
  for (;;) {
    // The mutex is released during the wait, and the constant false predicate makes it last the
    // full period unless a stop is requested.
    wake_.wait_for(lock, stop, period, [] { return false; });
    if (stop.stop_requested()) return;
    std::int64_t now = steadyNanos();
    for (Watch& watch : watches_) {
      std::int64_t due = watch.dueNanos_.load(std::memory_order_relaxed);
      // The exchange fails when the phase ended or earned time meanwhile.
      if (due != 0 && due <= now && watch.dueNanos_.compare_exchange_strong(due, 0)) {
        ::shutdown(watch.socket_, SHUT_RDWR);
      }
    }
  }
}

}  // namespace tidecaster
