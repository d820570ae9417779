// The scheduler step reads as the list of its parts: a working copy (the
// unsaved one, while saves fail), reconcile, the archive clean-up, one clock
// reading, the due polls, the icons, the save, the deliveries, the status.
// An idle step stays cheap in two ways: the working copy copies only what the
// step changes (DeliveryState::Draft), and IdleStepCache vouches for an
// unchanged state that reconcile and the due scan would find nothing, so an
// idle step runs neither and publishes no new status.
#include "poller/feed_poller.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <unordered_set>

#include "core/console.h"
#include "core/error.h"
#include "poller/status_document.h"

namespace tidecaster {
namespace {

constexpr auto kStepDelay = std::chrono::seconds(1);
constexpr auto kSchedulerStopWait = std::chrono::seconds(35);
// The lasting-failure key of the step as a whole.
const std::string kStepKey = "step";

using UrlSet = std::unordered_set<std::string_view>;

UrlSet feedUrls(const AppConfig& config) {
  UrlSet urls;
  for (const auto& feed : config.feeds()) urls.insert(feed.url);
  return urls;
}

UrlSet webhookUrls(const AppConfig& config) {
  UrlSet urls;
  for (const auto& webhook : config.webhooks()) urls.insert(webhook.url);
  return urls;
}

bool isStale(const Json& item, const UrlSet& feeds, const UrlSet& webhooks) {
  return !feeds.contains(item.member("feedUrl").asString()) ||
         !webhooks.contains(item.member("webhookUrl").asString());
}

// An absent "nextPollAt" makes the feed due at once.
std::int64_t nextPollAt(const Json& feedState) {
  const Json* next = feedState.find("nextPollAt");
  return next == nullptr ? 0 : next->asInt();
}

// Equal objects with their members in the same order.
bool sameInOrder(const Json& a, const Json& b) {
  const auto& x = a.members();
  const auto& y = b.members();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](const Json::Member& m, const Json::Member& n) { return m.name == n.name && m.value == n.value; });
}

}  // namespace

FeedPoller::FeedPoller(ConfigStore& store, Clock clock) : FeedPoller(store, std::move(clock), Settings{}) {}

FeedPoller::FeedPoller(ConfigStore& store, Clock clock, Settings settings)
    : store_(store),
      clock_(std::move(clock)),
      settings_(settings),
      archive_(store.entriesDirectory()),
      deliveryState_(store.statePath(), store.legacyStatePath()),
      failures_(clock_),
      webhookLog_(store.logPath(), clock_) {
  statusSnapshot_.store(std::make_shared<const Json>(Json::object()));
  archive_.loadArchive();
  deliveryState_.load(archive_);
  WebhookLog::moveLegacyLog(store.legacyLogPath(), store.logPath());
  webhookLog_.loadLog();
  httpClient_.start();
  fillSiteLinks();
  icons_ = std::make_unique<FeedIcons>(store.resourceDirectory(), httpClient_, siteLinks_);
  publishStatus(std::nullopt);
}

FeedPoller::~FeedPoller() {
  try {
    close();
  } catch (...) {
    // Closing again at destruction has nobody to report to.
  }
}

void FeedPoller::fillSiteLinks() {
  for (const auto& [url, feedState] : deliveryState_.feeds().members()) {
    const Json* site = feedState.find("siteUrl");
    if (site != nullptr && site->isString()) siteLinks_.putKept(url, site->asString());
  }
}

void FeedPoller::start() {
  std::lock_guard lock(schedulerMutex_);
  if (closed_.load() || scheduler_.joinable()) return;
  schedulerRunning_ = true;
  scheduler_ = std::jthread([this](std::stop_token stop) { runScheduler(stop); });
}

void FeedPoller::runScheduler(std::stop_token stop) noexcept {
  pthread_setname_np(pthread_self(), "tc-scheduler");
  std::mutex delayMutex;
  std::condition_variable_any delay;
  while (!stop.stop_requested()) {
    try {
      tick(stop);
      std::unique_lock lock(delayMutex);
      delay.wait_for(lock, stop, kStepDelay, [] { return false; });
    } catch (...) {
      // tick handles its own failures; this only keeps the thread alive.
    }
  }
  try {
    std::lock_guard lock(schedulerMutex_);
    schedulerRunning_ = false;
  } catch (...) {
    schedulerRunning_ = false;  // a lock that cannot be taken still must not end the process
  }
  schedulerEnded_.notify_all();
}

void FeedPoller::close() {
  if (closed_.exchange(true)) return;
  scheduler_.request_stop();
  {
    std::unique_lock lock(schedulerMutex_);
    if (!schedulerEnded_.wait_for(lock, kSchedulerStopWait, [this] { return !schedulerRunning_; })) {
      console::err("Feed scheduler did not stop within " + std::to_string(kSchedulerStopWait.count()) + " seconds");
    }
  }
  icons_->close();
  httpClient_.stop();
}

Json FeedPoller::status() const { return *statusSnapshot_.load(); }

void FeedPoller::publishStatus(const std::optional<std::string>& error) {
  std::shared_ptr<const AppConfig> config = store_.get();
  Json icons = icons_->available(config->feeds());
  archive_.rebuildIfDirty();
  std::shared_ptr<const Json> previous = statusSnapshot_.load();
  const Json* previousError = previous->find("error");
  const Json* previousIcons = previous->find("feedIcons");
  bool sameError = error ? previousError != nullptr && previousError->asString() == *error : previousError == nullptr;
  if (idle_.statusShows(deliveryState_.version()) && sameError && previousIcons != nullptr &&
      sameInOrder(*previousIcons, icons)) {
    return;
  }
  statusSnapshot_.store(std::make_shared<const Json>(statusDocument(std::move(icons), deliveryState_.tree(), error)));
  idle_.statusPublished(deliveryState_.version());
}

void FeedPoller::tick(std::stop_token stop) {
  std::lock_guard lock(lock_);
  ConfigRef config = store_.get();
  try {
    step(config, stop);
    // A step that a stop cut short has not shown that the failure is gone.
    if (!stop.stop_requested()) failures_.succeeded(kStepKey, "Polling/state error cleared");
  } catch (const std::exception& failure) {
    reportStepFailure("Polling/state error: " + messageOrNull(failure));
  } catch (...) {
    reportStepFailure("Polling/state error: null");
  }
  deliveryState_.releaseReplaced();
}

void FeedPoller::step(const ConfigRef& config, std::stop_token stop) {
  DeliveryState::Draft draft = workingCopy();
  if (!idle_.reconciled(config, draft)) reconcile(draft, *config);
  removeEntriesOfDeletedFeeds(config);
  const std::int64_t now = clock_();
  if (!idle_.nothingDue(config, draft, now)) pollDueFeeds(draft, config, now, stop);
  if (stop.stop_requested()) return;
  icons_->ensure(config->feeds());
  save(draft);
  deliver(*config, now, stop);
  if (stop.stop_requested()) return;
  publishStatus(std::nullopt);
}

// A step that fails for good (a directory that cannot be written, say) would
// print the same line every second: LastingFailures paces it.
void FeedPoller::reportStepFailure(const std::string& text) {
  failures_.failed(kStepKey, text);
  try {
    publishStatus(text);
  } catch (...) {
    // The line above has told the operator; the next step publishes again.
  }
}

DeliveryState::Draft FeedPoller::workingCopy() const {
  return unsaved_ ? *unsaved_ : deliveryState_.draft();
}

void FeedPoller::reconcile(DeliveryState::Draft& state, const AppConfig& config) {
  UrlSet feeds = feedUrls(config);
  state.keepFeeds([&](std::string_view url) { return feeds.contains(url); });
  UrlSet webhooks = webhookUrls(config);
  auto stale = [&](const Json& item) { return isStale(item, feeds, webhooks); };
  const Json::Array& queue = state.pending().items();
  if (std::none_of(queue.begin(), queue.end(), stale)) return;  // no copy of the queue
  std::erase_if(state.editPending().items(), stale);
}

// Once per configuration object; after a failure it is tried again.
void FeedPoller::removeEntriesOfDeletedFeeds(const ConfigRef& config) {
  if (config == lastConfig_) return;
  archive_.removeEntriesOfDeletedFeeds(*config);
  lastConfig_ = config;
}

void FeedPoller::pollDueFeeds(DeliveryState::Draft& draft, const ConfigRef& config, std::int64_t now,
                              std::stop_token stop) {
  std::int64_t nextDueAt = INT64_MAX;
  for (const auto& feed : config->feeds()) {
    if (stop.stop_requested()) return;
    if (!feed.enabled) continue;
    if (draft.feed(feed.url) == nullptr) draft.addFeed(feed.url, DeliveryState::newFeedState());
    if (now >= nextPollAt(*draft.feed(feed.url))) {
      poll(feed, *draft.editFeed(feed.url), draft.editPending(), *config, now, stop);
    }
    nextDueAt = std::min(nextDueAt, nextPollAt(*draft.feed(feed.url)));
  }
  idle_.learn(config, draft, nextDueAt);
}

// A failed save keeps the draft for the following steps; a good one ends it.
void FeedPoller::save(DeliveryState::Draft& draft) {
  try {
    deliveryState_.commit(draft);
  } catch (...) {
    unsaved_ = std::move(draft);
    throw;
  }
  unsaved_.reset();
}

Json FeedPoller::entries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feedUrl) const {
  return archive_.entries(offset, limit, feedUrl);
}

std::shared_ptr<const std::string> FeedPoller::entriesText(std::int64_t offset, std::int64_t limit,
                                                          const std::optional<std::string>& feedUrl) const {
  return archive_.entriesText(offset, limit, feedUrl);
}

Json FeedPoller::deliveries(std::int64_t offset, std::int64_t limit, const std::optional<std::string>& webhookUrl,
                            bool failedOnly) const {
  return webhookLog_.deliveries(offset, limit, webhookUrl, failedOnly);
}

}  // namespace tidecaster
