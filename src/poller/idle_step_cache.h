// What a scheduler step may skip while nothing changes: the reconcile, the
// scan for due feeds, and rebuilding the status document. An idle step with
// 1,000 feeds then costs a few comparisons instead of a walk over every feed
// state and queued delivery.
//
// Invariant: every answer is about one version of the delivery state under
// one configuration object, and is given only for an untouched draft of that
// same version under that same object (held here, so its address cannot be
// reused). DeliveryState moves its version with every change and is the only
// way to make one, so no change can slip past this cache.
//
// Threads: the scheduler thread only, under the poller's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/app_config.h"
#include "poller/delivery_state.h"

namespace tidecaster {

class IdleStepCache {
 public:
  using Config = std::shared_ptr<const AppConfig>;

  // Reconciling the draft with config is known to remove nothing.
  bool reconciled(const Config& config, const DeliveryState::Draft& draft) const;
  // No enabled feed of config is known to be due at now.
  bool nothingDue(const Config& config, const DeliveryState::Draft& draft, std::int64_t now) const;
  // After a reconcile and a due scan that left the draft untouched: nothing
  // to reconcile, and no enabled feed due before nextDueAt. Learns nothing
  // from a changed draft.
  void learn(const Config& config, const DeliveryState::Draft& draft, std::int64_t nextDueAt);

  // The published status document shows this version of the state.
  bool statusShows(std::uint64_t version) const { return publishedVersion_ == version; }
  void statusPublished(std::uint64_t version) { publishedVersion_ = version; }

 private:
  bool knows(const Config& config, const DeliveryState::Draft& draft) const;

  // What learn() saw: null until then.
  Config config_;
  std::uint64_t version_ = 0;
  std::int64_t nextDueAt_ = 0;
  // Absent until the first status is published.
  std::optional<std::uint64_t> publishedVersion_;
};

}  // namespace tidecaster
