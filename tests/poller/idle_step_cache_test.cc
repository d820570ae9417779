// The idle-step cache answers only for the state version and configuration
// object it learned from, and only for an untouched draft.
#include "poller/idle_step_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json_codec.h"
#include "core/json_files.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::TempDir;

class IdleStepCacheTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the state file is written first and then
  // loaded explicitly. It holds one feed and one queued delivery, which the tests change to move
  // the state on.
  IdleStepCacheTest() {
    JsonFiles::write(dir / "state.json", JsonCodec::parse(R"({"feeds": {"f": {"initialized": true, "seen": {}}},
      "pending": [{"feedUrl": "f", "webhookUrl": "w", "deliveryId": "d", "payload": {}, "attempts": 0,
                   "nextAttemptAt": 0}]})"));
    state.load(archive);
  }

  static constexpr std::int64_t kDue = 5000;
  // Must stay ahead of archive and state, whose initialisers use its path; being destroyed after
  // them, it also outlives them.
  TempDir dir;
  EntryArchive archive{dir / "entries"};
  DeliveryState state{dir / "state.json", dir / "older.json"};
  IdleStepCache::Config config = std::make_shared<const AppConfig>();
  IdleStepCache cache;
};

TEST_F(IdleStepCacheTest, AnswersOnlyForTheVersionAndConfigurationItLearnedFrom) {
  // The cache learns once, and every case below is measured against this one lesson.
  cache.learn(config, state.draft(), kDue);
  struct Case {
    const char* what;
    // Changes the state or makes the draft and configuration to ask with.
    std::function<DeliveryState::Draft(IdleStepCache::Config&)> ask;
    bool known;
  };
  // The order matters: the draft edits are never committed and leave the state as learned, but the
  // last case changes the state itself, after which the first could no longer be known.
  const Case cases[] = {
      {"the same state and configuration", [&](IdleStepCache::Config&) { return state.draft(); }, true},
      {"an equal configuration in another object",
       [&](IdleStepCache::Config& c) {
         c = std::make_shared<const AppConfig>();
         return state.draft();
       },
       false},
      {"a draft that changed a feed state",
       [&](IdleStepCache::Config&) {
         DeliveryState::Draft draft = state.draft();
         draft.editFeed("f")->set("nextPollAt", 1);
         return draft;
       },
       false},
      {"a draft that only copied the queue",
       [&](IdleStepCache::Config&) {
         DeliveryState::Draft draft = state.draft();
         draft.editPending();
         return draft;
       },
       false},
      {"a queue item changed by a delivery",
       [&](IdleStepCache::Config&) {
         state.recordFailure(0, 1, 99, "Webhook returned HTTP 500");
         return state.draft();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that the case that swaps in another configuration object does
    // not affect the next ones.
    IdleStepCache::Config asked = config;
    DeliveryState::Draft draft = c.ask(asked);
    EXPECT_EQ(cache.reconciled(asked, draft), c.known);
    // The due time is exclusive: at 4999 a known state has nothing due, while at 5000 the answer
    // is no even for a known one.
    EXPECT_EQ(cache.nothingDue(asked, draft, kDue - 1), c.known);
    EXPECT_FALSE(cache.nothingDue(asked, draft, kDue));
  }
}

TEST_F(IdleStepCacheTest, LearnsNothingFromAChangedDraftAndFollowsACommittedChange) {
  DeliveryState::Draft changed = state.draft();
  changed.editFeed("f")->set("nextPollAt", kDue);
  cache.learn(config, changed, kDue);
  // Asked with an untouched draft and the right configuration, so a refusal can only mean that the
  // lesson from the changed draft was not kept.
  EXPECT_FALSE(cache.reconciled(config, state.draft()));

  state.commit(changed);
  cache.learn(config, state.draft(), kDue);
  EXPECT_TRUE(cache.nothingDue(config, state.draft(), 0));
}

TEST_F(IdleStepCacheTest, TheStatusIsCurrentOnlyForThePublishedVersion) {
  // Before the first publication no version counts as shown, not even the current one.
  EXPECT_FALSE(cache.statusShows(state.version()));
  cache.statusPublished(state.version());
  EXPECT_TRUE(cache.statusShows(state.version()));
  // Taking the delivered item off the queue gives the state a new version, which outdates the
  // published status.
  state.removeDelivered(0);
  EXPECT_FALSE(cache.statusShows(state.version()));
}

}  // namespace
}  // namespace tidecaster
