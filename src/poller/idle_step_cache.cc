/*
 * Remembers the configuration object and state version that learn() last saw, and confirms that
 * work can be skipped only while both still match an untouched draft.
 */
#include "poller/idle_step_cache.h"

namespace tidecaster {

bool IdleStepCache::knows(const Config& config, const DeliveryState::Draft& draft) const {
  return config_ != nullptr && config_ == config && draft.untouched() && draft.baseVersion() == version_;
}

bool IdleStepCache::reconciled(const Config& config, const DeliveryState::Draft& draft) const {
  return knows(config, draft);
}

bool IdleStepCache::nothingDue(const Config& config, const DeliveryState::Draft& draft, std::int64_t now) const {
  // The bound is exclusive: with nextDueAt_ at 5000, 4999 gives true and 5000 gives false.
  return knows(config, draft) && now < nextDueAt_;
}

void IdleStepCache::learn(const Config& config, const DeliveryState::Draft& draft, std::int64_t nextDueAt) {
  if (!draft.untouched()) return;
  config_ = config;
  version_ = draft.baseVersion();
  nextDueAt_ = nextDueAt;
}

}  // namespace tidecaster
