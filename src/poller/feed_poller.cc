#include "poller/feed_poller.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "core/console.h"
#include "core/error.h"
#include "poller/status_document.h"

namespace tidecaster {
namespace {

constexpr auto kStepDelay = std::chrono::seconds(1);
constexpr auto kSchedulerStopWait = std::chrono::seconds(35);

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

Json& member(Json& object, std::string_view name) {
  Json* value = object.find(name);
  if (value == nullptr) throw ArgumentError("Delivery state lacks \"" + std::string(name) + "\"");
  return *value;
}

const Json& member(const Json& object, std::string_view name) {
  return member(const_cast<Json&>(object), name);
}

bool isStale(const Json& item, const UrlSet& feeds, const UrlSet& webhooks) {
  return !feeds.contains(member(item, "feedUrl").asString()) ||
         !webhooks.contains(member(item, "webhookUrl").asString());
}

// Whether reconcile would change the state, without touching it.
bool needsReconcile(const Json& state, const AppConfig& config) {
  UrlSet feeds = feedUrls(config);
  for (const auto& feed : member(state, "feeds").members()) {
    if (!feeds.contains(feed.name)) return true;
  }
  UrlSet webhooks = webhookUrls(config);
  for (const Json& item : member(state, "pending").items()) {
    if (isStale(item, feeds, webhooks)) return true;
  }
  return false;
}

Json newFeedState() {
  Json state = Json::object();
  state.append("initialized", false);
  state.append("seen", Json::object());
  state.append("archived", true);
  return state;
}

// Equal objects with their members in the same order.
bool sameInOrder(const Json& a, const Json& b) {
  const auto& x = a.members();
  const auto& y = b.members();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](const Json::Member& m, const Json::Member& n) { return m.name == n.name && m.value == n.value; });
}

}  // namespace

FeedPoller::FeedPoller(ConfigStore& store, Clock clock)
    : store_(store),
      clock_(std::move(clock)),
      archive_(store.entriesDirectory()),
      deliveryState_(store.statePath(), store.legacyStatePath()),
      webhookLog_(store.logPath()) {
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
  for (const auto& [url, feedState] : member(state(), "feeds").members()) {
    const Json* site = feedState.find("siteUrl");
    if (site != nullptr && site->isString()) siteLinks_.put(url, site->asString());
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
      console::err("Feed scheduler did not stop within 35 seconds");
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
  if (publishedVersion_ == stateVersion_ && sameError && previousIcons != nullptr &&
      sameInOrder(*previousIcons, icons)) {
    return;
  }
  statusSnapshot_.store(std::make_shared<const Json>(statusDocument(std::move(icons), state(), error)));
  publishedVersion_ = stateVersion_;
}

void FeedPoller::tick(std::stop_token stop) {
  std::lock_guard lock(lock_);
  std::shared_ptr<const AppConfig> config = store_.get();
  std::vector<std::pair<std::string, std::int64_t>> polled;
  std::string text;
  try {
    step(config, stop, polled);
    return;
  } catch (const std::exception& failure) {
    text = "Polling/state error: " + messageOrNull(failure);
  } catch (...) {
    text = "Polling/state error: null";
  }
  // The step's copy is gone, so its polls are due again by the state; they
  // wait for the interval they planned instead.
  for (auto& [url, nextPollAt] : polled) pollGuard_.insert_or_assign(std::move(url), nextPollAt);
  console::err(text);
  try {
    publishStatus(text);
  } catch (...) {
    // The line above has told the operator; the next step publishes again.
  }
}

std::int64_t FeedPoller::dueAt(const std::string& feedUrl, const Json* feedState) const {
  std::int64_t at = 0;
  if (feedState != nullptr) {
    if (const Json* next = feedState->find("nextPollAt")) at = next->asInt();
  }
  auto guard = pollGuard_.find(feedUrl);
  return guard == pollGuard_.end() ? at : std::max(at, guard->second);
}

void FeedPoller::step(const std::shared_ptr<const AppConfig>& configObject, std::stop_token stop,
                      std::vector<std::pair<std::string, std::int64_t>>& polled) {
  const AppConfig& config = *configObject;
  // The working copy is made only once something changes, so an idle step
  // copies nothing; until then the state itself stands for it.
  std::optional<Json> copy;
  auto working = [&]() -> Json& {
    if (!copy) copy = state();
    return *copy;
  };
  auto current = [&]() -> const Json& { return copy ? *copy : state(); };

  const bool known = quiet_.config == configObject && quiet_.version == stateVersion_;
  if (!known && needsReconcile(state(), config)) reconcile(working(), config);
  if (configObject != lastConfig_) {
    archive_.removeEntriesOfDeletedFeeds(config);
    lastConfig_ = configObject;
    std::erase_if(pollGuard_, [&](const auto& guard) {
      return std::none_of(config.feeds().begin(), config.feeds().end(),
                          [&](const AppConfig::Feed& feed) { return feed.url == guard.first; });
    });
  }

  const std::int64_t now = clock_();
  std::int64_t nextDueAt = quiet_.nextDueAt;
  if (!known || copy || now >= nextDueAt) {
    nextDueAt = INT64_MAX;
    for (const auto& feed : config.feeds()) {
      if (stop.stop_requested()) return;
      if (!feed.enabled) continue;
      const Json* existing = member(current(), "feeds").find(feed.url);
      const bool due = now >= dueAt(feed.url, existing);
      if (existing != nullptr && !due) {
        nextDueAt = std::min(nextDueAt, dueAt(feed.url, existing));
        continue;
      }
      Json& feeds = member(working(), "feeds");
      Json* feedState = feeds.find(feed.url);
      if (feedState == nullptr) {
        feeds.append(feed.url, newFeedState());
        feedState = feeds.find(feed.url);
      }
      if (due) {
        pollGuard_.erase(feed.url);
        poll(feed, *feedState, member(working(), "pending"), config, now, stop);
        polled.emplace_back(feed.url, member(*feedState, "nextPollAt").asInt());
      }
      nextDueAt = std::min(nextDueAt, dueAt(feed.url, feedState));
    }
    if (stop.stop_requested()) return;
  }

  icons_->ensure(config.feeds());

  if (copy && *copy != state()) {
    deliveryState_.replace(std::move(*copy));
    ++stateVersion_;
  }
  polled.clear();  // saved: the state holds their next poll times
  quiet_ = Quiet{configObject, stateVersion_, nextDueAt};

  // Deliveries change only the queue's items, which keeps what quiet_ knows.
  deliver(config, now, stop);
  quiet_.version = stateVersion_;
  if (stop.stop_requested()) return;
  publishStatus(std::nullopt);
}

void FeedPoller::reconcile(Json& state, const AppConfig& config) {
  UrlSet feeds = feedUrls(config);
  Json& feedStates = member(state, "feeds");
  std::vector<std::string> gone;
  for (const auto& feed : feedStates.members()) {
    if (!feeds.contains(feed.name)) gone.push_back(feed.name);
  }
  for (const auto& url : gone) feedStates.erase(url);

  UrlSet webhooks = webhookUrls(config);
  Json::Array& pending = member(state, "pending").items();
  for (std::size_t i = pending.size(); i-- > 0;) {
    if (isStale(pending[i], feeds, webhooks)) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void FeedPoller::saveState() {
  ++stateVersion_;  // changed in place before this write, whether or not it succeeds
  deliveryState_.write();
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
