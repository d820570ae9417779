#include "poller/feed_poller.h"

namespace tidecaster {

FeedPoller::FeedPoller(ConfigStore& store, Clock clock) : store_(store), clock_(std::move(clock)) {}

FeedPoller::~FeedPoller() { close(); }

void FeedPoller::start() {}

void FeedPoller::close() {
  if (closed_.exchange(true)) return;
}

}  // namespace tidecaster
