/*
 * Checks how the delivery state is validated, loaded, taken over from an older file, edited
 * through drafts and written back. The first test hands parsed text straight to the validator; the
 * others share a fixture whose temporary directory holds the state file, the older file and the
 * entry archive. A draft is taken from the state, edited and committed, while queue changes go to
 * the state itself and reach the file with the next save or commit. Most checks compare the file's
 * bytes with the codec's text for the tree, and the last test applies the same random edits to the
 * state and to a plain JSON model.
 */
#include "poller/delivery_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/console.h"
#include "core/error.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "poller/limits.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The codec's exact layout for an empty state: a space before each colon, a space inside empty
// brackets and no line feed at the end. It is compared byte for byte, so a change of layout in the
// codec shows up here.
const char kNewState[] = "{\n  \"feeds\" : { },\n  \"pending\" : [ ]\n}";

// The closing "}}" is what feedWith searches for, so the two braces must stay adjacent and "seen"
// must stay the last member.
const char kFeedState[] = R"({"initialized":true,"seen":{"k":true}})";
// A valid queued delivery without the optional "error". Tests replace exact pieces of this text,
// so its spacing and the order of its members matter to them.
const char kQueued[] =
    R"({"feedUrl":"http://f/","webhookUrl":"http://w/","deliveryId":"d","payload":{},"attempts":0,"nextAttemptAt":5})";

// Replaces the first match and throws when there is none. Without the throw, a search text that no
// longer fits the fixture would leave it valid, and the case would test something other than it
// says.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks " + from);
  return text.replace(at, from.size(), to);
}

// A state with one feed state and one queued delivery.
std::string stateWith(const std::string& feed, const std::string& queued = kQueued) {
  // Both arguments are pasted in as raw text, so queued may be several items joined by commas, or
  // something that is no object at all, such as 1.
  return R"({"feeds":{"http://f/":)" + feed + R"(},"pending":[)" + queued + "]}";
}

// Puts members after "seen": with "etag":5 the text ends in "seen":{"k":true},"etag":5}. The
// argument must not be empty, as the added comma would then stand before a closing brace and break
// the JSON.
std::string feedWith(const std::string& members) { return replaced(kFeedState, "}}", "}," + members + "}"); }
// An empty replacement drops a member; the search text must then include the member's comma, as in
// the case without "webhookUrl".
std::string queuedWith(const std::string& from, const std::string& to) { return replaced(kQueued, from, to); }

// Compares whole messages, so each broken text must fail on the rule meant for it and not merely
// fail.
TEST(DeliveryState, ValidationNamesTheFirstBrokenRule) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: valid
  };
  // Integers must also be written as such: 1.0, 1.5e12 and 1e3 are refused although their values
  // are whole. 9223372036854775807 is the largest signed 64-bit value and passes; one more is
  // refused. Attempts pass at 0 and 30 but not at -1 or 31. Null is accepted for a feed's etag,
  // lastModified, error and siteUrl, yet refused for its timestamps, for "archived" and for the
  // error of a queued delivery.
  const Case cases[] = {
      {R"({"feeds":{},"pending":[]})", nullptr},
      {stateWith(kFeedState), nullptr},
      {R"({"feeds":{},"pending":[],"extra":1})", nullptr},
      {"[]", "Invalid delivery state file"},
      {R"({"pending":[]})", "Invalid delivery state file"},
      {R"({"feeds":[],"pending":[]})", "Invalid delivery state file"},
      {R"({"feeds":{},"pending":{}})", "Invalid delivery state file"},
      {R"({"feeds":{},"pending":null})", "Invalid delivery state file"},
      // Feed states.
      {stateWith("[]"), "Invalid feed state"},
      {stateWith(R"({"seen":{}})"), "Invalid feed state"},
      {stateWith(R"({"initialized":"true","seen":{}})"), "Invalid feed state"},
      {stateWith(R"({"initialized":false,"seen":[]})"), "Invalid feed state"},
      {stateWith(R"({"initialized":false})"), "Invalid feed state"},
      {stateWith(feedWith(R"("nextPollAt":1700000000000,"lastCheckedAt":-1,"lastSuccessAt":0)")), nullptr},
      {stateWith(feedWith(R"("nextPollAt":null)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("nextPollAt":1.5e12)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("nextPollAt":1.0)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("nextPollAt":"1700000000000")")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("lastCheckedAt":9223372036854775808)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("lastSuccessAt":true)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("lastSuccessAt":9223372036854775807)")), nullptr},
      {stateWith(feedWith(R"("archived":false)")), nullptr},
      {stateWith(feedWith(R"("archived":null)")), "Invalid feed state field: archived"},
      {stateWith(feedWith(R"("archived":1)")), "Invalid feed state field: archived"},
      {stateWith(feedWith(R"("etag":null,"lastModified":null,"error":null,"siteUrl":null)")), nullptr},
      {stateWith(feedWith(R"("etag":"x","lastModified":"y","error":"z","siteUrl":"")")), nullptr},
      {stateWith(feedWith(R"("etag":5)")), "Invalid feed state field: etag"},
      {stateWith(feedWith(R"("siteUrl":{},"etag":5)")), "Invalid feed state field: etag"},
      {stateWith(feedWith(R"("lastModified":[])")), "Invalid feed state field: lastModified"},
      {stateWith(feedWith(R"("error":false)")), "Invalid feed state field: error"},
      {stateWith(feedWith(R"("siteUrl":1)")), "Invalid feed state field: siteUrl"},
      // The order of the checks, not of the members, decides.
      {stateWith(feedWith(R"("etag":5,"archived":1,"nextPollAt":null)")), "Invalid feed state timestamp"},
      {stateWith(feedWith(R"("entries":5,"etag":5)")), "Invalid feed state field: etag"},
      {stateWith(feedWith(R"("entries":{"k":{"payload":{},"importedAt":1}})")), nullptr},
      {stateWith(feedWith(R"("entries":null)")), "Invalid imported entry history"},
      {stateWith(feedWith(R"("entries":[])")), "Invalid imported entry history"},
      {stateWith(feedWith(R"("entries":{"k":[]})")), "Invalid imported entry"},
      {stateWith(feedWith(R"("entries":{"k":{"payload":[],"importedAt":1}})")), "Invalid imported entry"},
      {stateWith(feedWith(R"("entries":{"k":{"importedAt":1}})")), "Invalid imported entry"},
      {stateWith(feedWith(R"("entries":{"k":{"payload":{},"importedAt":1e3}})")), "Invalid imported entry"},
      {stateWith(feedWith(R"("entries":{"k":{"payload":{}}})")), "Invalid imported entry"},
      // Queued deliveries.
      {stateWith(kFeedState, queuedWith("\"attempts\":0", "\"attempts\":30")), nullptr},
      {stateWith(kFeedState, queuedWith("\"nextAttemptAt\":5", "\"nextAttemptAt\":5,\"error\":\"boom\"")), nullptr},
      {stateWith(kFeedState, queuedWith("\"attempts\":0", "\"attempts\":31")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"attempts\":0", "\"attempts\":-1")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"attempts\":0", "\"attempts\":2.0")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"attempts\":0", "\"attempts\":\"2\"")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"nextAttemptAt\":5", "\"nextAttemptAt\":5,\"error\":null")),
       "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"nextAttemptAt\":5", "\"nextAttemptAt\":null")),
       "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"payload\":{}", "\"payload\":null")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"feedUrl\":\"http://f/\"", "\"feedUrl\":1")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"webhookUrl\":\"http://w/\",", "")), "Invalid queued webhook state"},
      {stateWith(kFeedState, queuedWith("\"deliveryId\":\"d\"", "\"deliveryId\":null")), "Invalid queued webhook state"},
      {stateWith(kFeedState, "1"), "Invalid queued webhook state"},
      // A bad feed state is named before a bad queued delivery.
      {R"({"pending":[1],"feeds":{"http://f/":{"initialized":1,"seen":{}}}})", "Invalid feed state"},
  };
  for (const Case& c : cases) {
    // Parsing stands outside the try block, so a table text that is not valid JSON ends the test
    // instead of passing for a refusal by the validator.
    Json root = JsonCodec::parse(c.text);
    if (!c.message) {
      EXPECT_NO_THROW(DeliveryState::validateState(root)) << c.text;
      continue;
    }
    try {
      DeliveryState::validateState(root);
      // Reached when the validator accepts a text it should refuse. The failure is recorded
      // without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const IoError& e) {
      // Just IoError is caught above; an exception of another type would escape and fail the test.
      EXPECT_EQ(*e.message(), c.message) << c.text;
    }
  }
}

// Gives each test its own directory, archive and state, none of them loaded yet, so that a test
// can first put files in place and then call load.
class DeliveryStateLoad : public ::testing::Test {
 protected:
  std::filesystem::path statePath() const { return dir_ / "state.json"; }
  std::filesystem::path legacyPath() const { return dir_ / "tidecaster.json.state.json"; }
  std::filesystem::path entries() const { return dir_ / "entries"; }

  // Loads the way the poller does: the archive first, then the state.
  void load() {
    archive_.loadArchive();
    // The state needs the archive because entry histories found inside an older state file are
    // moved there during the load.
    state_.load(archive_);
  }

  // The order of these members matters: archive_ and state_ build their paths from dir_, so it
  // must be constructed before them, and it is destroyed after them.
  TempDir dir_;
  EntryArchive archive_{entries()};
  DeliveryState state_{statePath(), legacyPath()};
  console::Capture capture_;
};

TEST_F(DeliveryStateLoad, CreatesANewStateWhenThereIsNone) {
  load();
  // The new state is on disk as soon as load returns, without a separate save, and creating it
  // prints nothing.
  EXPECT_EQ(readFile(statePath()), kNewState);
  EXPECT_EQ(JsonCodec::toText(state_.tree()), kNewState);
  EXPECT_EQ(capture_.outText(), "");
  EXPECT_EQ(capture_.errText(), "");
}

TEST_F(DeliveryStateLoad, TakesOverTheOlderFileAndReportsIt) {
  std::string older = stateWith(feedWith(R"("etag":"e","custom":[1])"));
  writeFile(legacyPath(), older);
  load();
  EXPECT_FALSE(std::filesystem::exists(legacyPath()));
  // The older text is compact, so equality with the codec's layout shows that the state is written
  // anew and not just renamed. The unknown member "custom" has to survive this.
  EXPECT_EQ(readFile(statePath()), JsonCodec::toText(JsonCodec::parse(older)));
  EXPECT_EQ(capture_.outText(), "Moved delivery state from tidecaster.json.state.json to state.json\n");
}

TEST_F(DeliveryStateLoad, PrefersStateJsonAndLeavesTheOlderFileAlone) {
  std::string current = "{\n  \"feeds\" : { },\n  \"pending\" : [ ],\n  \"x\" : 1\n}";
  writeFile(statePath(), current);
  // This is not JSON, so a load that parsed the older file would throw. The member "x" below shows
  // which file the tree came from.
  writeFile(legacyPath(), "garbage");
  load();
  EXPECT_EQ(readFile(statePath()), current);
  EXPECT_EQ(readFile(legacyPath()), "garbage");
  EXPECT_EQ(capture_.outText(), "");
  EXPECT_EQ(state_.tree().member("x").asInt(), 1);
}

TEST_F(DeliveryStateLoad, BrokenFilesFailAndStayUntouched) {
  struct Case {
    std::string text;
    std::string messageStart;
  };
  // Covers an empty file, a text cut short, a member name used twice and a text that parses but
  // breaks a validation rule. The reader refuses the first three and the validator the last.
  const Case cases[] = {
      {"", "Empty JSON file: "},
      {"{\"feeds\":{}", "Invalid JSON in "},
      {R"({"feeds":{},"pending":[],"feeds":{}})", "Invalid JSON in "},
      {stateWith(feedWith(R"("nextPollAt":1.5e12)")), "Invalid feed state timestamp"},
  };
  for (const Case& c : cases) {
    // Each text is tried as the current and as the older file, in a fresh directory each time, so
    // that nothing left by one run can influence the next.
    for (bool older : {false, true}) {
      TempDir dir;
      std::filesystem::path file = dir / (older ? "tidecaster.json.state.json" : "state.json");
      writeFile(file, c.text);
      EntryArchive archive(dir / "entries");
      DeliveryState state(dir / "state.json", dir / "tidecaster.json.state.json");
      try {
        state.load(archive);
        ADD_FAILURE() << "accepted: " << c.text;
      } catch (const IoError& e) {
        // Just the start is compared, since the reader's messages go on after the text given in
        // the table.
        EXPECT_TRUE(e.message()->starts_with(c.messageStart)) << *e.message();
      }
      EXPECT_EQ(readFile(file), c.text);
      // When the broken file is the older one, state.json must not appear: the takeover may write
      // it only once the older text has been read and accepted.
      EXPECT_EQ(std::filesystem::exists(dir / "state.json"), !older);
    }
  }
}

TEST_F(DeliveryStateLoad, MovesOlderEntryHistoriesIntoTheArchive) {
  // One history item is archived already, with another import time.
  archive_.writeEntry("http://f/", "k1", JsonCodec::parse(R"({"title":"archived"})"), 111);
  // Kept to show that the migration does not overwrite a record that exists: k1 is archived with
  // import time 111, while the state file says 5.
  std::string existing = readFile(entries() / (EntryArchive::entryId("http://f/", "k1") + ".json"));
  // The three feeds differ on purpose: the first has "archived": false and a history, the second a
  // history without that member, the third neither. The unknown members "x" and "root" must come
  // through unchanged.
  writeFile(statePath(), R"({
    "feeds": {
      "http://f/": {"initialized": true, "seen": {"k1": true, "k2": true}, "archived": false, "x": 1,
                    "entries": {"k1": {"payload": {"title": "one"}, "importedAt": 5},
                                "k2": {"payload": {"title": "two"}, "importedAt": 6}}},
      "http://g/": {"initialized": false, "seen": {},
                    "entries": {"k3": {"payload": {"title": "three"}, "importedAt": 7}}},
      "http://h/": {"initialized": true, "seen": {}}
    },
    "pending": [)" + std::string(kQueued) + R"(],
    "root": {"kept": true}
  })");
  state_.load(archive_);

  EXPECT_EQ(readFile(entries() / (EntryArchive::entryId("http://f/", "k1") + ".json")), existing);
  Json k2 = JsonFiles::read(entries() / (EntryArchive::entryId("http://f/", "k2") + ".json"), limits::kMaxEntryRecordBytes);
  // The record takes its id from the feed URL and key, and its import time and payload from the
  // history item. Going through parse and toText evens out the spacing but keeps the member order
  // under test.
  EXPECT_EQ(JsonCodec::toText(k2), JsonCodec::toText(JsonCodec::parse(
                                       R"({"id":")" + EntryArchive::entryId("http://f/", "k2") +
                                       R"(","feedUrl":"http://f/","key":"k2","importedAt":6,"payload":{"title":"two"}})")));
  EXPECT_TRUE(archive_.contains(EntryArchive::entryId("http://g/", "k3")));
  // k1 was there before, k2 and k3 came from the state file.
  EXPECT_EQ(archive_.size(), 3u);

  // "entries" is gone and "archived" is true just where there was a history. In the first feed it
  // keeps its place before "x", in the second it is added at the end, and the third feed is left
  // as it was.
  const char* expected = R"({
    "feeds": {
      "http://f/": {"initialized": true, "seen": {"k1": true, "k2": true}, "archived": true, "x": 1},
      "http://g/": {"initialized": false, "seen": {}, "archived": true},
      "http://h/": {"initialized": true, "seen": {}}
    },
    "pending": [)";
  std::string expectedText =
      JsonCodec::toText(JsonCodec::parse(std::string(expected) + kQueued + R"(], "root": {"kept": true}})"));
  EXPECT_EQ(readFile(statePath()), expectedText);
  // The tree in memory and the file must both show the migrated form, or a later write would bring
  // the histories back.
  EXPECT_EQ(JsonCodec::toText(state_.tree()), expectedText);
  EXPECT_EQ(capture_.outText(), "");
}

TEST_F(DeliveryStateLoad, FailedMigrationLeavesBothFilesAsTheyWere) {
  std::string older = stateWith(feedWith(R"("entries":{"k":{"payload":{},"importedAt":1}})"));
  writeFile(legacyPath(), older);
  // The archive is loaded first and refuses a plain file where its directory belongs, so the
  // exception comes before the delivery state is created or the older file removed.
  writeFile(entries(), "a file where the directory belongs");
  EXPECT_THROW(load(), IoError);
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  EXPECT_EQ(readFile(legacyPath()), older);
  EXPECT_EQ(capture_.outText(), "");
}

// Puts a directory where the file belongs, so that writing it fails; the
// returned call puts the file back with the text it had.
std::function<void()> blockFile(const std::filesystem::path& path) {
  // A missing file counts as empty text, so the returned call then leaves an empty file where
  // there was none.
  std::string text = std::filesystem::exists(path) ? readFile(path) : "";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // Path and text are captured by value, because the call is used after the arguments of blockFile
  // may be gone.
  return [path, text] {
    // This removes a directory only while it is empty, so a failed write that left something
    // inside would make it throw.
    std::filesystem::remove(path);
    writeFile(path, text);
  };
}

TEST_F(DeliveryStateLoad, ADraftCopiesOnlyWhatItChangesAndIsAdoptedOnlyAfterTheWrite) {
  writeFile(statePath(), stateWith(kFeedState));
  load();
  // Read after the load, as the text to which the file must still be equal after the failed
  // commit.
  const std::string before = readFile(statePath());
  const std::uint64_t version = state_.version();

  DeliveryState::Draft draft = state_.draft();
  EXPECT_EQ(draft.feed("http://f/"), state_.feeds().find("http://f/"));  // read, not copied
  EXPECT_EQ(&draft.pending(), &state_.pending());
  EXPECT_TRUE(draft.untouched());
  // An untouched draft writes nothing (the file is not even looked at).
  std::filesystem::remove(statePath());
  EXPECT_FALSE(state_.commit(draft));
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  writeFile(statePath(), before);

  // The first edit of a feed gives the draft its own copy. The check of state_.feeds() below shows
  // that the state's feed has not gained "nextPollAt".
  draft.editFeed("http://f/")->set("nextPollAt", 7);
  draft.addFeed("http://g/", JsonCodec::parse(kFeedState));
  EXPECT_FALSE(draft.untouched());
  EXPECT_FALSE(state_.feeds().member("http://f/").contains("nextPollAt"));

  // A failed write adopts nothing and leaves the draft as it was.
  auto unblock = blockFile(statePath());
  EXPECT_THROW(state_.commit(draft), IoError);
  unblock();
  EXPECT_EQ(readFile(statePath()), before);
  EXPECT_EQ(state_.version(), version);
  EXPECT_FALSE(state_.feeds().contains("http://g/"));
  // The draft still holds its edits after the failure, which is why the same draft can be
  // committed again below.
  EXPECT_EQ(draft.feed("http://f/")->member("nextPollAt").asInt(), 7);

  EXPECT_TRUE(state_.commit(draft));
  EXPECT_GT(state_.version(), version);
  EXPECT_EQ(state_.feeds().member("http://f/").member("nextPollAt").asInt(), 7);
  EXPECT_EQ(readFile(statePath()), JsonCodec::toText(state_.tree()));
  // Compares names in sequence, since a feed added through a draft belongs after those already
  // there.
  std::vector<std::string> order;
  for (const auto& feed : state_.feeds().members()) order.push_back(feed.name);
  EXPECT_EQ(order, (std::vector<std::string>{"http://f/", "http://g/"}));
}

TEST_F(DeliveryStateLoad, AQueueChangeThatWasNotWrittenIsWrittenByTheNextCommit) {
  // The queue holds the same delivery twice, so a failure recorded at index 1 is told apart from
  // the other by position alone.
  writeFile(statePath(), stateWith(kFeedState, std::string(kQueued) + "," + kQueued));
  load();
  // The arguments are the index in the queue, the number of attempts, the time of the next attempt
  // and the error text.
  state_.recordFailure(1, 1, 99, "Webhook returned HTTP 500");
  auto unblock = blockFile(statePath());
  EXPECT_THROW(state_.save(), IoError);
  // Clears the blocking directory without restoring the old text. No file is left, so the next
  // commit has to write the whole state.
  std::filesystem::remove(statePath());
  DeliveryState::Draft untouched = state_.draft();
  // The draft changed nothing, yet commit returns true and writes, because the queue change from
  // before the failed save is still owed to the file. The second commit below finds nothing owed
  // and returns false.
  EXPECT_TRUE(state_.commit(untouched));
  EXPECT_EQ(readFile(statePath()), JsonCodec::toText(state_.tree()));
  EXPECT_EQ(state_.pending().items()[1].member("error").asString(), "Webhook returned HTTP 500");
  DeliveryState::Draft again = state_.draft();
  EXPECT_FALSE(state_.commit(again));
}

// Random edits through drafts and queue changes, each checked against the
// plain way: a deep copy of the whole tree, changed, adopted when it differs
// by value, and written whole by the codec. The file must hold those bytes.
class CachedWriter : public DeliveryStateLoad {
 protected:
  // The object must have at least one member: with none, size() - 1 wraps round to a huge index.
  // Callers check the size first.
  std::string pick(const Json& object) {
    const auto& members = object.members();
    return members[std::uniform_int_distribution<std::size_t>(0, members.size() - 1)(random_)].name;
  }
  // Gives a number from 0 to n - 1; n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // One change to a feed state, made the same way on both copies.
  void changeFeed(Json& draftFeed, Json& modelFeed) {
    auto both = [&](auto&& change) {
      change(draftFeed);
      change(modelFeed);
    };
    // Raised once per change, outside the lambdas, so that the draft and the model receive the
    // same value.
    const int counter = ++counter_;
    switch (below(5)) {
      case 0: both([&](Json& f) { f.set("nextPollAt", counter); }); break;
      case 1: both([&](Json& f) { f.member("seen").set("key" + std::to_string(counter), true); }); break;
      // The quotes and the line feed force the writer to escape text.
      case 2: both([&](Json& f) { f.set("error", "failure \"" + std::to_string(counter) + "\"\n"); }); break;
      // The member may be absent already; the feed has then been opened for editing without
      // changing in value.
      case 3: both([&](Json& f) { f.erase("error"); }); break;
      // Sets 2 when the member is absent and 1 afterwards. From the third time on, 1 replaces 1,
      // which makes an edited draft equal to the state; commit must then write nothing for it.
      default: both([&](Json& f) { f.set("lastCheckedAt", f.contains("lastCheckedAt") ? 1 : 2); }); break;
    }
  }

  Json queued() {
    Json item = JsonCodec::parse(kQueued);
    item.set("deliveryId", "d" + std::to_string(++counter_));
    return item;
  }

  // A few changes to a draft and to the model's copy alike.
  void changeDraft(DeliveryState::Draft& draft, Json& copy) {
    Json& feeds = copy.member("feeds");
    Json& pending = copy.member("pending");
    // Makes zero to three changes; zero leaves the draft untouched.
    for (int changes = below(4); changes > 0; --changes) {
      // Kinds 0 to 4 edit a feed, 5 and 6 add one, 7 drops one, 8 queues a delivery and 9 removes
      // one. A kind whose condition fails falls to a later branch: with no feeds, kind 3 adds a
      // feed and kind 7 removes a delivery if there is one.
      int kind = below(10);
      if (kind < 5 && feeds.size() > 0) {
        std::string url = pick(feeds);
        // The URL comes from the model's copy. The draft has the same feeds, so editFeed finds it.
        changeFeed(*draft.editFeed(url), feeds.member(url));
      } else if (kind < 7) {
        // Twelve possible URLs make repeats likely, so a dropped feed can come back. A URL in use
        // is skipped, and the skip counts as one of the changes.
        std::string url = "http://feed" + std::to_string(below(12)) + "/";
        if (feeds.contains(url)) continue;
        Json feedState = JsonCodec::parse(kFeedState);
        draft.addFeed(url, feedState);
        feeds.append(url, feedState);
      } else if (kind == 7 && feeds.size() > 0) {
        std::string url = pick(feeds);
        // The predicate says what stays, so this drops the one picked feed.
        draft.keepFeeds([&](std::string_view name) { return name != url; });
        feeds.erase(url);
      } else if (kind == 8) {
        Json item = queued();
        draft.editPending().push(item);
        pending.push(item);
      } else if (pending.size() > 0) {
        auto at = static_cast<std::ptrdiff_t>(below(static_cast<int>(pending.size())));
        // Both editPending calls must give the same array, since erase needs an iterator into the
        // array it works on.
        draft.editPending().items().erase(draft.editPending().items().begin() + at);
        pending.items().erase(pending.items().begin() + at);
      }
    }
  }

  // A delivery pass's change to the queue, on the state and on the model.
  bool changeQueue(Json& model) {
    Json::Array& items = model.member("pending").items();
    // False means that nothing changed, so the file does not fall behind.
    if (items.empty()) return false;
    auto index = static_cast<std::size_t>(below(static_cast<int>(items.size())));
    if (below(2) == 0) {
      state_.removeDelivered(index);
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      const int counter = ++counter_;
      // The remainder keeps attempts between 0 and 30, the range that validation accepts.
      state_.recordFailure(index, counter % 31, counter, "Webhook returned HTTP 500");
      items[index].set("attempts", counter % 31);
      items[index].set("nextAttemptAt", counter);
      // On a first failure "error" is new and goes to the end of the item. The state must use the
      // same order, as the bytes are compared.
      items[index].set("error", "Webhook returned HTTP 500");
    }
    return true;
  }

  // A fixed seed, so that a failing round can be repeated.
  std::mt19937 random_{20240611};
  int counter_ = 0;
};

TEST_F(CachedWriter, WritesTheBytesOfAPlainSerialisationOfTheSameTree) {
  // The members before, between and after the two known ones show whether the writer keeps the
  // rest of the root, and its order, in place.
  writeFile(statePath(), R"({"feeds": {"http://feed0/": )" + std::string(kFeedState) +
                             R"(}, "before": {"x": [1, {"y": null}]}, "pending": [)" + kQueued + R"(], "after": 1})");
  load();
  Json model = JsonFiles::read(statePath(), limits::kMaxStateFileBytes);
  // True while the queue has changes that the file lacks.
  bool fileBehind = false;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // Taken after the queue changes of the previous round, so draft and model start from equal
    // trees.
    DeliveryState::Draft draft = state_.draft();
    Json copy = model;
    changeDraft(draft, copy);
    // Compares values, not edits: a delivery queued and then removed within one draft makes no
    // difference, and commit must return false.
    const bool differs = !(copy == model);
    // A blocked write is tried just when there is something to write, in about one such round of
    // eight; otherwise commit would not touch the file and not throw. The same draft is committed
    // again below.
    if ((differs || fileBehind) && below(8) == 0) {
      auto unblock = blockFile(statePath());
      EXPECT_THROW(state_.commit(draft), IoError);
      unblock();
    }
    ASSERT_EQ(state_.commit(draft), differs || fileBehind);
    if (differs) model = std::move(copy);
    fileBehind = false;
    // Checked also when commit wrote nothing: the file must hold the model's text in either case.
    ASSERT_EQ(readFile(statePath()), JsonCodec::toText(model));
    ASSERT_EQ(JsonCodec::toText(state_.tree()), JsonCodec::toText(model));

    // changeQueue has to stand first: with fileBehind on the left, || would skip the call as soon
    // as the flag was true.
    for (int changes = below(3); changes > 0; --changes) fileBehind = changeQueue(model) || fileBehind;
    // About half the rounds save now; the others leave the queue change to the next commit.
    if (below(2) == 0) {
      state_.save();
      fileBehind = false;
      ASSERT_EQ(readFile(statePath()), JsonCodec::toText(model));
    }
  }
}

}  // namespace
}  // namespace tidecaster
