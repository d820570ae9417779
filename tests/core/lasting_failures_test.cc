/*
 * Checks when LastingFailures prints, using a console capture and a clock moved by hand. The
 * fixture holds both; the tests report failures or successes under a key, move the time and read
 * what is new through printed(). A repeat stays quiet until kRepeat has passed since the last
 * printed line, while a changed text, or a success after a failure, is printed at once.
 */
#include "core/lasting_failures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/console.h"

namespace tidecaster {
namespace {

constexpr std::int64_t kRepeat = LastingFailures::kLastingFailureRepeat.count();

class LastingFailuresTest : public ::testing::Test {
 protected:
  // The lines printed since the last call.
  std::string printed() {
    // errText() holds the whole capture so far, so seen_ marks how much was already handed out.
    std::string all = console.errText();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  // The clock's second function holds a copy of this pointer, so a change here is the time that
  // failures sees. It must be declared before failures, whose initialiser reads it.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  console::Capture console;
  LastingFailures failures{Clock([] { return std::int64_t{0}; }, [now = now] { return now->load(); })};

 private:
  std::size_t seen_ = 0;
};

TEST_F(LastingFailuresTest, ALastingFailureIsPrintedOnceThenAtTheSlowerPaceAndOnceWhenItClears) {
  failures.failed("state", "Cannot write state.json: Read-only file system");
  EXPECT_EQ(printed(), "Cannot write state.json: Read-only file system\n");
  for (int second = 1; second < 5; ++second) {
    *now += 1000;
    failures.failed("state", "Cannot write state.json: Read-only file system");
  }
  EXPECT_EQ(printed(), "");
  // The pace counts from the last printed line.
  *now += kRepeat - 4000 - 1;
  // Four steps of 1000 and this one come to kRepeat - 1 since the first line, still quiet; one
  // more makes kRepeat exactly, and it prints.
  failures.failed("state", "Cannot write state.json: Read-only file system");
  EXPECT_EQ(printed(), "");
  *now += 1;
  failures.failed("state", "Cannot write state.json: Read-only file system");
  EXPECT_EQ(printed(), "Cannot write state.json: Read-only file system\n");
  *now += kRepeat - 1;
  failures.failed("state", "Cannot write state.json: Read-only file system");
  EXPECT_EQ(printed(), "");

  failures.succeeded("state", "state.json written again");
  EXPECT_EQ(printed(), "state.json written again\n");
  failures.succeeded("state", "state.json written again");
  EXPECT_EQ(printed(), "");
  // After it cleared, the same failure is news again.
  failures.failed("state", "Cannot write state.json: Read-only file system");
  EXPECT_EQ(printed(), "Cannot write state.json: Read-only file system\n");
}

TEST_F(LastingFailuresTest, AChangedFailureIsPrintedAtOnceAndKeysAreApart) {
  failures.failed("state", "Cannot write state.json: Read-only file system");
  failures.failed("log", "Cannot write log.json: Read-only file system");
  EXPECT_EQ(printed(),
            "Cannot write state.json: Read-only file system\nCannot write log.json: Read-only file system\n");
  *now += 1000;
  failures.failed("state", "Cannot write state.json: No space left on device");
  failures.failed("log", "Cannot write log.json: Read-only file system");
  EXPECT_EQ(printed(), "Cannot write state.json: No space left on device\n");
  failures.succeeded("log", "log.json written again");
  // A success under a key with no failure open prints nothing.
  failures.succeeded("other", "never failed");
  EXPECT_EQ(printed(), "log.json written again\n");
  failures.failed("state", "Cannot write state.json: No space left on device");
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace tidecaster
