// The remembered browsers: tokens, their 30 days, their bound, and the file
// that keeps them over a restart, whatever state it is found in.
#include "admin/browser_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/limits.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kIdle = BrowserTokens::kMaxIdleMillis;

struct Stored {
  std::string digest;
  std::int64_t lastSignInAt;
  // Absent as in files written before the member existed.
  std::optional<bool> confirmed = false;
};

// A file in the layout the program writes.
std::string fileOf(const std::vector<Stored>& browsers) {
  std::string text = "{\n  \"browsers\" : [ ";
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    const Stored& b = browsers[i];
    text += std::string(i ? ", " : "") + "{\n    \"tokenSha256\" : \"" + b.digest + "\",\n    \"lastSignInAt\" : " +
            std::to_string(b.lastSignInAt);
    if (b.confirmed) text += std::string(",\n    \"confirmed\" : ") + (*b.confirmed ? "true" : "false");
    text += "\n  }";
  }
  return text + (browsers.empty() ? "]\n}" : " ]\n}");
}

// The inode at path: a save replaces the file, so a new one means a write.
ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

TEST(BrowserTokens, KeepsDigestsInItsFileAndRotatesTokens) {
  TempDir dir;
  const fs::path path = dir / "browsers.json";
  console::Capture quiet;
  std::string first;
  {
    BrowserTokens browsers(path, kNow);
    EXPECT_FALSE(fs::exists(path));
    first = browsers.remember(std::nullopt, kNow);
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  // Only the digest is stored, owner-only.
  EXPECT_EQ(readFile(path), fileOf({{sha256Hex(first), kNow}}));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  BrowserTokens again(path, kNow + 1000);
  std::optional<std::string> digest = again.recognise({"unknown", first}, kNow + 1000);
  ASSERT_EQ(digest, sha256Hex(first));
  // The token came back, so its successor is confirmed from the start.
  std::string second = again.remember(digest, kNow + 2000);
  EXPECT_NE(second, first);
  EXPECT_EQ(again.recognise({first}, kNow + 2000), std::nullopt);
  EXPECT_EQ(again.recognise({second}, kNow + 2000), sha256Hex(second));
  EXPECT_EQ(readFile(path), fileOf({{sha256Hex(second), kNow + 2000, true}}));
  EXPECT_EQ(quiet.errText(), "");
}

// A token that comes back on a later request is confirmed, with one write of
// the file; presenting it again, or presenting tokens the table does not hold
// or no longer finds valid, writes nothing.
TEST(BrowserTokens, ConfirmsATokenThatComesBackWithOneWrite) {
  TempDir dir;
  const fs::path path = dir / "browsers.json";
  BrowserTokens browsers(path, kNow);
  std::string early = browsers.remember(std::nullopt, kNow - kIdle);
  std::string token = browsers.remember(std::nullopt, kNow);
  const std::string unconfirmed = fileOf({{sha256Hex(early), kNow - kIdle}, {sha256Hex(token), kNow}});
  ASSERT_EQ(readFile(path), unconfirmed);
  ino_t before = inodeOf(path);
  browsers.confirm({"unknown", early}, kNow + 1);  // expired by then
  browsers.confirm({}, kNow + 1);
  EXPECT_EQ(inodeOf(path), before);
  EXPECT_EQ(readFile(path), unconfirmed);

  browsers.confirm({"unknown", token}, kNow + 1);
  const std::string confirmed = fileOf({{sha256Hex(early), kNow - kIdle}, {sha256Hex(token), kNow, true}});
  EXPECT_EQ(readFile(path), confirmed);
  before = inodeOf(path);
  for (int i = 0; i < 3; ++i) browsers.confirm({token}, kNow + 2);
  EXPECT_EQ(inodeOf(path), before);
  // It stays confirmed over a restart.
  BrowserTokens reloaded(path, kNow + 3);
  reloaded.confirm({token}, kNow + 3);
  EXPECT_EQ(inodeOf(path), before);
  EXPECT_EQ(readFile(path), confirmed);
}

// A browser is recognised while its last sign-in lies within 30 days of the
// wall clock, either way, judged when its token is presented: a clock set far
// forward or back does not recognise it, and forgets it neither.
TEST(BrowserTokens, IsValidWithinThirtyDaysOfItsLastSignInEitherWay) {
  const struct {
    std::int64_t offset;  // of the clock from the sign-in
    bool valid;
  } cases[] = {
      {0, true}, {kIdle, true}, {kIdle + 1, false}, {-kIdle, true}, {-kIdle - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    TempDir dir;
    BrowserTokens browsers(dir / "browsers.json", kNow);
    std::string token = browsers.remember(std::nullopt, kNow);
    EXPECT_EQ(browsers.recognise({token}, kNow + c.offset).has_value(), c.valid);
    EXPECT_EQ(browsers.size(), 1u);
    EXPECT_TRUE(browsers.recognise({token}, kNow));
  }
}

// Nothing is forgotten for its age alone: neither a sign-in while the clock
// is far ahead nor a start while it is far behind forgets a browser, which is
// recognised again once the clock is right.
TEST(BrowserTokens, ForgetsNoBrowserForAClockThatIsBrieflyWrong) {
  const std::int64_t off = kIdle + 10 * 24 * 60 * 60 * 1000LL;
  TempDir dir;
  const fs::path path = dir / "browsers.json";
  std::string token;
  {
    BrowserTokens browsers(path, kNow);
    token = browsers.remember(std::nullopt, kNow);
    browsers.remember(std::nullopt, kNow + off);
    EXPECT_EQ(browsers.size(), 2u);
    EXPECT_TRUE(browsers.recognise({token}, kNow));
  }
  BrowserTokens behind(path, kNow - off);
  EXPECT_FALSE(behind.recognise({token}, kNow - off));
  behind.remember(std::nullopt, kNow - off);
  BrowserTokens right(path, kNow + 1);
  EXPECT_EQ(right.size(), 3u);
  EXPECT_TRUE(right.recognise({token}, kNow + 1));
}

// At most kMaxBrowsers are remembered; a full table of browsers alike
// forgets the one that signed in least recently. A sign-in makes a browser the
// most recent, under its new token.
TEST(BrowserTokens, ForgetsTheLeastRecentSignInWhenFull) {
  TempDir dir;
  const fs::path path = dir / "browsers.json";
  std::vector<Stored> stored;
  for (std::size_t i = 0; i < BrowserTokens::kMaxBrowsers; ++i) {
    stored.push_back({sha256Hex("token" + std::to_string(i)), kNow + static_cast<std::int64_t>(i)});
  }
  writeFile(path, fileOf(stored));
  const std::int64_t later = kNow + 10'000;
  BrowserTokens browsers(path, later);
  ASSERT_EQ(browsers.size(), BrowserTokens::kMaxBrowsers);
  std::string newcomer = browsers.remember(std::nullopt, later);
  std::string renewed = browsers.remember(sha256Hex("token1"), later);
  std::string another = browsers.remember(std::nullopt, later);
  EXPECT_EQ(browsers.size(), BrowserTokens::kMaxBrowsers);
  for (const char* gone : {"token0", "token1", "token2"}) EXPECT_FALSE(browsers.recognise({gone}, later)) << gone;
  for (const std::string& kept : {std::string("token3"), newcomer, renewed, another}) {
    EXPECT_TRUE(browsers.recognise({kept}, later)) << kept;
  }
  // The file holds them all.
  BrowserTokens reloaded(path, later);
  EXPECT_EQ(reloaded.size(), BrowserTokens::kMaxBrowsers);
  EXPECT_TRUE(reloaded.recognise({"token3"}, later));
  EXPECT_TRUE(reloaded.recognise({another}, later));
}

// A file edited by hand loads as well as it can be trusted: in order of last
// sign-in whatever its order, a digest given twice as its latest, and room
// made as for sign-ins (an expired browser first), so that the newest
// kMaxBrowsers are kept; other members are ignored, and a browser without
// "confirmed" (written before it existed) counts as confirmed.
TEST(BrowserTokens, LoadsTheValidNewestBrowsersOfAFile) {
  TempDir dir;
  const fs::path path = dir / "browsers.json";
  std::vector<Stored> stored;
  for (std::size_t i = 0; i < BrowserTokens::kMaxBrowsers + 1; ++i) {
    stored.push_back({sha256Hex("token" + std::to_string(i)), kNow - static_cast<std::int64_t>(i), std::nullopt});
  }
  stored.push_back({sha256Hex("expired"), kNow - kIdle - 1, true});
  stored.push_back({sha256Hex("token" + std::to_string(BrowserTokens::kMaxBrowsers)), kNow, std::nullopt});
  std::string text = fileOf(stored);
  text.insert(text.find("\"browsers\""), "\"note\" : \"kept by hand\",\n  ");
  writeFile(path, text);
  console::Capture quiet;
  BrowserTokens browsers(path, kNow);
  EXPECT_EQ(quiet.errText(), "");
  EXPECT_EQ(browsers.size(), BrowserTokens::kMaxBrowsers);
  // The oldest, token 999 at kNow - 999, made room for token 1000 given again at kNow.
  const std::string last = "token" + std::to_string(BrowserTokens::kMaxBrowsers - 1);
  EXPECT_FALSE(browsers.recognise({last}, kNow));
  EXPECT_TRUE(browsers.recognise({"token" + std::to_string(BrowserTokens::kMaxBrowsers)}, kNow));
  EXPECT_TRUE(browsers.recognise({"token0"}, kNow));
  EXPECT_FALSE(browsers.recognise({"expired"}, kNow));
  // Nothing is written until a browser signs in.
  EXPECT_EQ(readFile(path), text);
  // They all count as confirmed: a new browser makes room by the oldest.
  browsers.remember(std::nullopt, kNow);
  EXPECT_FALSE(browsers.recognise({"token" + std::to_string(BrowserTokens::kMaxBrowsers - 2)}, kNow));
  EXPECT_TRUE(browsers.recognise({"token" + std::to_string(BrowserTokens::kMaxBrowsers - 3)}, kNow));
}

// When a sign-in needs room, the browser forgotten is the least recently
// signed in of those whose token never came back (a script's, most likely),
// else of those past their 30 days, else of all.
TEST(BrowserTokens, MakesRoomWithUnconfirmedThenExpiredThenLeastRecentBrowsers) {
  const std::size_t n = BrowserTokens::kMaxBrowsers;
  const struct {
    std::string name;
    std::vector<std::size_t> unconfirmed;
    std::vector<std::size_t> expired;
    std::size_t forgotten;
    // The others as a file written before "confirmed" existed has them.
    bool othersWithoutMember = false;
  } cases[] = {
      {"all alike", {}, {}, 0},
      {"an unconfirmed one", {n / 2}, {}, n / 2},
      {"unconfirmed ones", {n - 1, n / 2}, {}, n / 2},
      {"an expired one", {}, {n / 3}, n / 3},
      {"an unconfirmed and an older expired one", {n / 2}, {n / 3}, n / 2},
      {"an expired unconfirmed one and a younger unconfirmed one", {n / 3, n / 2}, {n / 3}, n / 3},
      {"an unconfirmed one among browsers of an older file", {n / 2}, {}, n / 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "browsers.json";
    std::vector<Stored> stored;
    for (std::size_t i = 0; i < n; ++i) {
      // In order of sign-in; the expired ones are the older by far.
      bool expired = std::find(c.expired.begin(), c.expired.end(), i) != c.expired.end();
      bool unconfirmed = std::find(c.unconfirmed.begin(), c.unconfirmed.end(), i) != c.unconfirmed.end();
      std::optional<bool> confirmed = !unconfirmed;
      if (c.othersWithoutMember && !unconfirmed) confirmed = std::nullopt;
      stored.push_back({sha256Hex("token" + std::to_string(i)),
                        kNow - (expired ? 2 * kIdle : kIdle / 2) + static_cast<std::int64_t>(i), confirmed});
    }
    writeFile(path, fileOf(stored));
    BrowserTokens browsers(path, kNow);
    ASSERT_EQ(browsers.size(), n);
    std::string newcomer = browsers.remember(std::nullopt, kNow);
    EXPECT_EQ(browsers.size(), n);
    EXPECT_TRUE(browsers.recognise({newcomer}, kNow));
    // Every other token of the file is still held: recognised, or found
    // expired only by its 30 days.
    BrowserTokens reloaded(path, kNow);
    for (std::size_t i = 0; i < n; ++i) {
      bool expired = std::find(c.expired.begin(), c.expired.end(), i) != c.expired.end();
      std::string token = "token" + std::to_string(i);
      bool held = expired ? reloaded.recognise({token}, kNow - 2 * kIdle + static_cast<std::int64_t>(i)).has_value()
                          : reloaded.recognise({token}, kNow).has_value();
      EXPECT_EQ(held, i != c.forgotten) << i;
    }
  }
}

// A file that cannot be read is set aside under a name of its own, with a
// message, and never written over; the browsers that signed in before are
// strangers, and the next sign-in starts a new file.
TEST(BrowserTokens, SetsADamagedFileAside) {
  const std::string digest = sha256Hex("x");
  std::string tooLarge = fileOf({{digest, kNow}});
  tooLarge.insert(tooLarge.size() - 1, std::string(BrowserTokens::kMaxFileBytes, ' '));
  const struct {
    std::string name;
    std::string text;
    std::string reason;  // PATH stands for the file's path
  } cases[] = {
      {"empty", "", "Empty JSON file: PATH"},
      {"cut short", fileOf({{digest, kNow}}).substr(0, 40), "Invalid JSON in PATH: "},
      {"an array", "[]", "expected an object with a \"browsers\" array"},
      {"browsers not an array", "{\"browsers\": {}}", "expected an object with a \"browsers\" array"},
      {"a digest in capitals", fileOf({{digest, kNow}, {std::string(64, 'A'), kNow}}),
       "browser 2 is not a \"tokenSha256\" of 64 hex digits with an integer \"lastSignInAt\" and, if any, a "
       "boolean \"confirmed\""},
      {"confirmed as text",
       "{\"browsers\": [{\"tokenSha256\": \"" + digest + "\", \"lastSignInAt\": 1, \"confirmed\": \"true\"}]}",
       "browser 1 is not"},
      {"confirmed as null",
       "{\"browsers\": [{\"tokenSha256\": \"" + digest + "\", \"lastSignInAt\": 1, \"confirmed\": null}]}",
       "browser 1 is not"},
      {"a short digest", fileOf({{digest.substr(1), kNow}}), "browser 1 is not"},
      {"a time as text", "{\"browsers\": [{\"tokenSha256\": \"" + digest + "\", \"lastSignInAt\": \"1\"}]}",
       "browser 1 is not"},
      {"a fractional time", "{\"browsers\": [{\"tokenSha256\": \"" + digest + "\", \"lastSignInAt\": 1.5}]}",
       "browser 1 is not"},
      {"too large", tooLarge,
       "File is too large (" + std::to_string(tooLarge.size()) + " bytes): PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "browsers.json";
    const fs::path aside = dir / "browsers.json.unreadable";
    writeFile(path, c.text);
    console::Capture capture;
    BrowserTokens browsers(path, kNow);
    EXPECT_EQ(browsers.size(), 0u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readFile(aside), c.text);
    std::string reason = c.reason;
    if (std::size_t at = reason.find("PATH"); at != std::string::npos) reason.replace(at, 4, path.string());
    const std::string prefix =
        "Remembered browsers: set aside unreadable " + path.string() + " as " + aside.string() + " (" + reason;
    EXPECT_TRUE(capture.errText().starts_with(prefix)) << capture.errText();
    EXPECT_TRUE(capture.errText().ends_with("); browsers that signed in before sign in as new ones\n"));
    std::string token = browsers.remember(std::nullopt, kNow + 1);
    EXPECT_EQ(readFile(path), fileOf({{sha256Hex(token), kNow + 1}}));
    EXPECT_EQ(readFile(aside), c.text);
  }
}

// Anything else at the file's name is set aside the same way; what cannot be
// moved aside is left as it is, and browsers are then remembered in memory
// only while sign-ins go on. A name that cannot be followed is the start's
// to refuse.
TEST(BrowserTokens, SetsAnythingButARegularFileAsideOrLeavesItAlone) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool takenAsides;  // every name it could be moved to is taken
  } cases[] = {
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, false},
      {"a named pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link to a device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, false},
      {"a named pipe with no name left", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "browsers.json";
    c.make(path);
    const auto type = fs::symlink_status(path).type();
    if (c.takenAsides) {
      writeFile(dir / "browsers.json.unreadable", "");
      for (int copy = 2; copy <= limits::kMaxSetAsideCopies; ++copy) {
        writeFile(dir / ("browsers.json.unreadable-" + std::to_string(copy)), "");
      }
    }
    console::Capture capture;
    BrowserTokens browsers(path, kNow);
    std::string token = browsers.remember(std::nullopt, kNow);
    EXPECT_TRUE(browsers.recognise({token}, kNow));
    const std::string problem = "Not a regular file: " + path.string();
    if (c.takenAsides) {
      EXPECT_EQ(fs::symlink_status(path).type(), type);
      EXPECT_TRUE(capture.errText().starts_with("Remembered browsers: cannot use " + path.string() + " (" + problem +
                                                "; Cannot move " + path.string() + " aside: "))
          << capture.errText();
      EXPECT_TRUE(capture.errText().ends_with("); browsers that sign in are remembered until the program stops\n"));
    } else {
      const fs::path aside = dir / "browsers.json.unreadable";
      EXPECT_EQ(fs::symlink_status(aside).type(), type);
      EXPECT_EQ(readFile(path), fileOf({{sha256Hex(token), kNow}}));
      EXPECT_EQ(capture.errText(), "Remembered browsers: set aside unreadable " + path.string() + " as " +
                                       aside.string() + " (" + problem +
                                       "); browsers that signed in before sign in as new ones\n");
    }
  }
  TempDir dir;
  fs::create_symlink(dir / "gone", dir / "browsers.json");
  EXPECT_THROW(BrowserTokens(dir / "browsers.json", kNow), IoError);
}

// A write that fails is reported; the browser stays remembered in memory.
TEST(BrowserTokens, ReportsAFailedSave) {
  TempDir dir;
  writeFile(dir / "file", "");
  const fs::path path = dir / "file" / "browsers.json";
  console::Capture capture;
  BrowserTokens browsers(path, kNow);
  EXPECT_EQ(capture.errText(), "");
  std::string token = browsers.remember(std::nullopt, kNow);
  EXPECT_TRUE(browsers.recognise({token}, kNow));
  EXPECT_TRUE(capture.errText().starts_with("Remembered browsers: unable to save " + path.string() + ": "))
      << capture.errText();
}

}  // namespace
}  // namespace tidecaster
