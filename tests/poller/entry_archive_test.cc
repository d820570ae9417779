/*
 * Checks the archive that keeps each imported entry as a JSON file of its own and publishes a
 * sorted list of them. Writing or removing a record marks the archive dirty, and the list changes
 * only when rebuildIfDirty runs, so the tests call it before they look at the list. Loading takes
 * good records, reports bad ones without deleting them and clears away what interrupted writes
 * left. The remaining tests cover the order by entry time, paging, the kept page texts and the
 * removal of records whose feed is gone.
 */
#include "poller/entry_archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "poller/limits.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Both dates are JSON null unless given, in which case the import time decides the order. They are
// passed as JSON, so a test can also supply a value of the wrong type.
Json payload(const Json& publishedAt = nullptr, const Json& updatedAt = nullptr) {
  Json p = Json::object();
  p.append("title", "T");
  p.append("publishedAt", publishedAt);
  p.append("updatedAt", updatedAt);
  return p;
}

std::vector<std::string> listedIds(const EntryArchive& archive) {
  std::vector<std::string> ids;
  // Holding the returned pointer keeps this snapshot alive for the whole loop.
  auto list = archive.importedEntries();
  for (const auto& item : *list) ids.push_back(item->member("id").asString());
  return ids;
}

// A set drops the order, which suits reports that follow the directory's unspecified listing
// order.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.insert(line);
  return result;
}

// Includes names that start with a dot, which the check for leftovers relies on.
std::set<std::string> fileNames(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

TEST(EntryArchive, EntryIdHashesFeedUrlLineFeedAndKey) {
  EXPECT_EQ(EntryArchive::entryId("http://a/feed", "k1"), sha256Hex("http://a/feed\nk1"));
  // The hashed texts end in "feed", line feed, "k1" and in "feed", line feed, "k", line feed,
  // "1x", so they differ.
  EXPECT_NE(EntryArchive::entryId("http://a/feed", "k1"), EntryArchive::entryId("http://a/feed\nk", "1x"));
}

TEST(EntryArchive, WriteEntryCreatesThePrivateRecordFileAndListsItWithoutKey) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  // Loading and rebuilding without a directory is no error and does not create one; the first
  // written entry does.
  archive.loadArchive();
  archive.rebuildIfDirty();
  EXPECT_TRUE(archive.importedEntries()->empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "entries"));

  archive.writeEntry("http://a/feed", "k1", payload(), 1000);
  std::string id = EntryArchive::entryId("http://a/feed", "k1");
  EXPECT_TRUE(archive.contains(id));
  EXPECT_TRUE(archive.dirty());
  std::filesystem::path file = dir / "entries" / (id + ".json");
  // Compares the bytes, which fixes the member order and the layout of the record file as well as
  // its values.
  EXPECT_EQ(readFile(file), "{\n  \"id\" : \"" + id +
                                "\",\n  \"feedUrl\" : \"http://a/feed\",\n  \"key\" : \"k1\",\n"
                                "  \"importedAt\" : 1000,\n  \"payload\" : {\n    \"title\" : \"T\",\n"
                                "    \"publishedAt\" : null,\n    \"updatedAt\" : null\n  }\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions: 0600 lets just the owner read
  // and write, and 0700 below does the same for the directory.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "entries").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Not listed before the rebuild; then listed without "key".
  EXPECT_TRUE(archive.importedEntries()->empty());
  archive.rebuildIfDirty();
  EXPECT_FALSE(archive.dirty());
  ASSERT_EQ(archive.importedEntries()->size(), 1u);
  EXPECT_EQ(JsonCodec::toText(*archive.importedEntries()->at(0)),
            "{\n  \"id\" : \"" + id +
                "\",\n  \"feedUrl\" : \"http://a/feed\",\n  \"importedAt\" : 1000,\n  \"payload\" : {\n"
                "    \"title\" : \"T\",\n    \"publishedAt\" : null,\n    \"updatedAt\" : null\n  }\n}");
  // Compares pointers: the lookup by id hands out the very record that is in the list. An unknown
  // id of the right length gives null.
  EXPECT_EQ(archive.importedEntry(id), archive.importedEntries()->at(0));
  EXPECT_EQ(archive.importedEntry(std::string(64, '0')), nullptr);

  // A fresh archive reads back the same list.
  EntryArchive reloaded(dir / "entries");
  reloaded.loadArchive();
  reloaded.rebuildIfDirty();
  ASSERT_EQ(reloaded.importedEntries()->size(), 1u);
  // Two archives hold separate objects, so the records are compared by value here.
  EXPECT_EQ(*reloaded.importedEntries()->at(0), *archive.importedEntries()->at(0));
}

TEST(EntryArchive, FailedWriteLeavesTheArchiveUnchanged) {
  TempDir dir;
  // A plain file stands where the directory belongs, so no record file can be created below it.
  writeFile(dir / "entries", "not a directory");
  EntryArchive archive(dir / "entries");
  // Leaves the archive clean first, so that dirty() at the end tells about the failed write alone.
  archive.rebuildIfDirty();
  EXPECT_THROW(archive.writeEntry("http://a/feed", "k1", payload(), 1), IoError);
  EXPECT_EQ(archive.size(), 0u);
  EXPECT_FALSE(archive.dirty());
}

// Publishing shares the records; an older snapshot stays as it was.
TEST(EntryArchive, RebuildSharesRecordsAndKeepsOlderSnapshotsIntact) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  archive.writeEntry("http://a/feed", "k1", payload(), 1);
  archive.rebuildIfDirty();
  // Kept across the next write and rebuild, to show that a reader's older list still has one
  // record.
  auto first = archive.importedEntries();
  archive.rebuildIfDirty();
  EXPECT_EQ(archive.importedEntries(), first) << "a clean archive publishes nothing new";
  archive.writeEntry("http://a/feed", "k2", payload(), 2);
  archive.rebuildIfDirty();
  auto second = archive.importedEntries();
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(second->size(), 2u);
  // The list is newest first, so k1, imported at 1, has moved behind k2, imported at 2. Equal
  // addresses show that the record was shared and not copied.
  EXPECT_EQ(second->at(1).get(), first->at(0).get());
}

TEST(EntryArchive, LoadReportsBadRecordFilesLeavesThemAndRemovesLeftovers) {
  TempDir dir;
  std::filesystem::path entries = dir / "entries";
  std::string good = EntryArchive::entryId("http://a/feed", "good");
  // The unknown member "extra" must be kept and listed; "key" is the member left out of the list.
  writeFile(entries / (good + ".json"),
            R"({"id":")" + good +
                R"(","feedUrl":"http://a/feed","key":"good","importedAt":5,"payload":{},"extra":[1]})");

  struct Case {
    std::string key;      // record for http://a/feed with this key
    std::string content;  // file content; ID stands for the file's id
    std::string message;  // expected message after the path
  };
  // ID and KEY are filled in for each file below. Unless a case changes them, the id then fits the
  // feed URL and key, and the record fails for the one thing the case broke.
  const std::string valid = R"({"id":"ID","feedUrl":"http://a/feed","key":"KEY","importedAt":1,"payload":{}})";
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    // Replaces each match and goes on after the inserted text, so a replacement that contains the
    // search text cannot loop.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  // An empty message means that the file is not readable JSON. In "d" the id is not that of the
  // file, and in "e" the key no longer yields the id. The others have a wrong type or lack the
  // payload; 9223372036854775808 is one above the signed 64-bit range.
  const std::vector<Case> cases = {
      {"a", "{", ""},
      {"b", "", ""},
      {"c", "[1]", "not a valid imported entry"},
      {"d", replace(valid, "\"ID\"", "\"" + std::string(64, 'a') + "\""), "not a valid imported entry"},
      {"e", replace(valid, "\"KEY\"", "\"other\""), "not a valid imported entry"},
      {"f", replace(valid, "\"importedAt\":1", "\"importedAt\":1.0"), "not a valid imported entry"},
      {"g", replace(valid, "\"importedAt\":1", "\"importedAt\":\"1\""), "not a valid imported entry"},
      {"h", replace(valid, "\"importedAt\":1", "\"importedAt\":9223372036854775808"), "not a valid imported entry"},
      {"i", replace(valid, "\"payload\":{}", "\"payload\":[]"), "not a valid imported entry"},
      {"j", replace(valid, "\"KEY\"", "5"), "not a valid imported entry"},
      {"k", replace(valid, ",\"payload\":{}", ""), "not a valid imported entry"},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    std::string id = EntryArchive::entryId("http://a/feed", c.key);
    std::filesystem::path path = entries / (id + ".json");
    writeFile(path, replace(replace(c.content, "ID", id), "KEY", c.key));
    std::string message = c.message;
    if (message.empty()) {
      // Unreadable JSON: the reader's own message.
      try {
        // Reads the same file directly, so the expected text follows the reader's wording and
        // needs no copy here.
        JsonFiles::read(path, limits::kMaxEntryRecordBytes);
      } catch (const IoError& e) {
        message = *e.message();
      }
    }
    // Goes into a set, because the order in which the directory lists its files is not fixed.
    expected.insert("Ignoring imported entry " + path.string() + ": " + message);
  }
  // Pipes and huge files are refused without being opened or read.
  std::string fifoId = EntryArchive::entryId("http://a/feed", "fifo");
  // Opening a pipe for reading normally waits for a writer, so a load that opened it would hang
  // here.
  ASSERT_EQ(::mkfifo((entries / (fifoId + ".json")).c_str(), 0600), 0);
  expected.insert("Ignoring imported entry " + (entries / (fifoId + ".json")).string() + ": Not a regular file: " +
                  (entries / (fifoId + ".json")).string());
  std::string hugeId = EntryArchive::entryId("http://a/feed", "huge");
  writeFile(entries / (hugeId + ".json"), "");
  // Grows the file to one byte above the limit without writing that much data.
  std::filesystem::resize_file(entries / (hugeId + ".json"), EntryArchive::kMaxRecordBytes + 1);
  expected.insert("Ignoring imported entry " + (entries / (hugeId + ".json")).string() + ": File is too large (" +
                  std::to_string(EntryArchive::kMaxRecordBytes + 1) + " bytes): " +
                  (entries / (hugeId + ".json")).string());

  // Only what an interrupted record write leaves is deleted.
  const std::string leftover = "." + good + ".json123.tmp";
  writeFile(entries / leftover, "partial");
  writeFile(entries / ".x.json123.tmp", "someone else's");
  writeFile(entries / ".tmp", "someone else's");
  writeFile(entries / ("." + good + ".json.tmp"), "someone else's");
  writeFile(entries / "notes.txt", "hello");
  // A capital A is not a digit in the ids used here, so this is no record name. Its content is
  // broken JSON, so reading it would add a report that the test does not expect.
  writeFile(entries / (std::string(64, 'A') + ".json"), "{");
  writeFile(entries / (good + ".json.bak"), "{");
  // Taken before the load, so that the comparison afterwards shows exactly which names went away.
  std::set<std::string> before = fileNames(entries);

  EntryArchive archive(entries);
  console::Capture capture;
  archive.loadArchive();
  std::set<std::string> reported = lines(capture.errText());
  // Equality works both ways: a missing report fails, and so does one about a file that should be
  // passed over in silence.
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(capture.outText(), "");

  // One name fewer than before: bad records are reported but stay on disk for someone to look at.
  std::set<std::string> after = before;
  after.erase(leftover);
  EXPECT_EQ(fileNames(entries), after);

  EXPECT_EQ(archive.size(), 1u);
  archive.rebuildIfDirty();
  ASSERT_EQ(archive.importedEntries()->size(), 1u);
  EXPECT_EQ(JsonCodec::toText(*archive.importedEntries()->at(0)),
            JsonCodec::toText(JsonCodec::parse(R"({"id":")" + good +
                                               R"(","feedUrl":"http://a/feed","importedAt":5,"payload":{},"extra":[1]})")));
}

// Large archives are read by several threads; reports keep the listing order.
TEST(EntryArchive, LargeArchiveLoadsFullyAndReportsInListingOrder) {
  TempDir dir;
  std::filesystem::path entries = dir / "entries";
  for (int i = 0; i < 3000; ++i) {
    std::string key = std::to_string(i);
    std::string id = EntryArchive::entryId("http://a/", key);
    // Each tenth record gets a string as its import time, which makes 300 of the 3000 invalid and
    // leaves 2700.
    std::string importedAt = i % 10 == 0 ? "\"broken\"" : std::to_string(i);
    writeFile(entries / (id + ".json"), R"({"id":")" + id + R"(","feedUrl":"http://a/","key":")" + key +
                                            R"(","importedAt":)" + importedAt + R"(,"payload":{}})");
  }
  std::string expected;
  // Reads the directory with the plain system call to get its own order. Nothing is written
  // between this listing and the load, so both should see the same sequence.
  DIR* listing = ::opendir(entries.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Json record = JsonFiles::read(entries / name, limits::kMaxEntryRecordBytes);
    if (record.member("importedAt").isString()) {
      expected += "Ignoring imported entry " + (entries / name).string() + ": not a valid imported entry\n";
    }
  }
  ::closedir(listing);

  EntryArchive archive(entries);
  console::Capture capture;
  archive.loadArchive();
  // Compares the whole text, order included: however the reading is shared out, the reports must
  // come out in sequence.
  EXPECT_EQ(capture.errText(), expected);
  EXPECT_EQ(archive.size(), 2700u);
  archive.rebuildIfDirty();
  auto list = archive.importedEntries();
  ASSERT_EQ(list->size(), 2700u);
  // The payloads hold no dates, so the import time decides. 2999 is the highest valid one; 0 is a
  // multiple of ten and thus broken, so 1 comes last.
  EXPECT_EQ(list->front()->member("importedAt").asInt(), 2999);
  EXPECT_EQ(list->back()->member("importedAt").asInt(), 1);
}

TEST(EntryArchive, LeftoverThatCannotBeDeletedStopsTheLoad) {
  TempDir dir;
  // The name has the shape of a leftover, but it is a directory with a file in it, which a plain
  // delete cannot remove.
  writeFile(dir / "entries" / ("." + EntryArchive::entryId("http://a/", "k") + ".json1.tmp") / "inside", "x");
  EntryArchive archive(dir / "entries");
  EXPECT_THROW(archive.loadArchive(), IoError);
}

// Anything but a directory where the archive belongs stops the load, which
// would otherwise go on empty and fail every poll; nothing there is missing.
TEST(EntryArchive, LoadRefusesWhatIsNotADirectory) {
  TempDir dir;
  const std::filesystem::path entries = dir / "entries";
  EntryArchive archive(entries);
  // A missing directory is accepted and gives an empty archive, unlike the things put in its place
  // below.
  archive.loadArchive();
  EXPECT_EQ(archive.size(), 0u);
  // A plain file, a pipe and a link to a device, each put at the archive's path in turn. The same
  // archive object is used, so a refused load must not spoil the next one.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { writeFile(entries, "x"); },
           [&] { ASSERT_EQ(::mkfifo(entries.c_str(), 0600), 0); },
           [&] { std::filesystem::create_symlink("/dev/zero", entries); }}) {
    // Does nothing when the path is missing, as in the first round. For the link it removes the
    // link and not its target.
    std::filesystem::remove(entries);
    make();
    try {
      archive.loadArchive();
      ADD_FAILURE() << "loaded";
    } catch (const IoError& e) {
      EXPECT_EQ(*e.message(), "Not a directory: " + entries.string());
    }
  }
}

TEST(EntryArchive, EntryTimePrefersPublishedThenUpdatedThenImportTime) {
  struct Case {
    Json publishedAt;
    Json updatedAt;
    std::int64_t expected;
  };
  // Times are milliseconds since 1970 in UTC, and 77 is the import time used when no date is
  // accepted. Fractions are cut to milliseconds: .25 gives 250 and .123456789 gives 123. Seconds
  // may be left out, but the Z may not, and an offset is refused. Years beyond four digits need a
  // sign. The year 999999999 would not fit in 64 bits as milliseconds, so it falls back too.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", "2025-01-01T00:00:00Z", 1714564800000},
      {"2024-05-01T12:00:00.250Z", nullptr, 1714564800250},
      {"2024-05-01t12:00:00.25z", nullptr, 1714564800250},
      {"2024-05-01T12:00:00.123456789Z", nullptr, 1714564800123},
      {"2024-05-01T12:00Z", nullptr, 1714564800000},
      {"1969-12-31T23:59:59.500Z", nullptr, -500},
      {"+10000-01-01T00:00:00Z", nullptr, 253402300800000},
      {"-0001-01-01T00:00:00Z", nullptr, -62198755200000},
      {"2024-02-29T00:00:00Z", nullptr, 1709164800000},
      {"not a date", "2024-05-01T12:00:00Z", 1714564800000},
      {"2023-02-29T00:00:00Z", nullptr, 77},
      {"2024-05-01T24:00:00Z", nullptr, 77},
      {"2024-05-01T12:00:00", nullptr, 77},
      {"2024-05-01T12:00:00+01:00", nullptr, 77},
      {"2024-05-01", nullptr, 77},
      {"2024-05-01T12:00:00.Z", nullptr, 77},
      {" 2024-05-01T12:00:00Z", nullptr, 77},
      {"10000-01-01T00:00:00Z", nullptr, 77},
      {"+999999999-12-31T23:59:59Z", nullptr, 77},
      {1714564800000, nullptr, 77},
      {nullptr, nullptr, 77},
  };
  for (const Case& c : cases) {
    // Has just the two members that the entry time depends on.
    Json record = Json::object();
    record.append("importedAt", 77);
    record.append("payload", payload(c.publishedAt, c.updatedAt));
    EXPECT_EQ(EntryArchive::entryTime(record), c.expected) << JsonCodec::toText(c.publishedAt);
  }
}

TEST(EntryArchive, ListIsNewestFirstByEntryTimeThenImportTimeThenId) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  // The import time is by far the highest, yet this entry comes last, because its published date
  // in 2020 counts first.
  archive.writeEntry("http://a/", "old", payload("2020-01-01T00:00:00Z"), 9'000'000'000'000);
  // The published date cannot be read, so the updated date of 2024 decides and not the import time
  // of 1.
  archive.writeEntry("http://b/", "updated", payload("junk", "2024-01-01T00:00:00Z"), 1);
  // Without any date the import time counts; it lies after 2024, which puts this entry at the top.
  archive.writeEntry("http://a/", "imported", payload(), 1'800'000'000'000);
  archive.writeEntry("http://a/", "tie1", payload("2022-01-01T00:00:00Z"), 5);
  archive.writeEntry("http://b/", "tie2", payload("2022-01-01T00:00:00Z"), 5);
  archive.writeEntry("http://b/", "tie3", payload("2022-01-01T00:00:00Z"), 6);
  archive.rebuildIfDirty();

  // tie1 and tie2 agree in entry time and import time, so the id decides and the greater one comes
  // first. Which of them that is depends on the hashes, hence max and min below. tie3 was imported
  // at 6 and precedes both.
  std::string tie1 = EntryArchive::entryId("http://a/", "tie1");
  std::string tie2 = EntryArchive::entryId("http://b/", "tie2");
  std::vector<std::string> expected = {
      EntryArchive::entryId("http://a/", "imported"),
      EntryArchive::entryId("http://b/", "updated"),
      EntryArchive::entryId("http://b/", "tie3"),
      std::max(tie1, tie2),
      std::min(tie1, tie2),
      EntryArchive::entryId("http://a/", "old"),
  };
  EXPECT_EQ(listedIds(archive), expected);
}

TEST(EntryArchive, EntriesPagesAndFiltersTheList) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  // Import times run from 1000 to 1249 for the first feed and from 2000 to 2002 for the second, so
  // the expected numbers below can be worked out from the offset.
  for (int i = 0; i < 250; ++i) archive.writeEntry("http://a/", "a" + std::to_string(i), payload(), 1000 + i);
  for (int i = 0; i < 3; ++i) archive.writeEntry("http://b/", "b" + std::to_string(i), payload(), 2000 + i);
  archive.rebuildIfDirty();

  struct Case {
    std::int64_t offset;
    std::int64_t limit;
    std::optional<std::string> feed;
    std::int64_t total;
    std::int64_t count;
    std::int64_t firstImportedAt;
  };
  // With 250 entries, offset 200 starts at 1249 - 200 = 1049 and leaves 50. An offset past the end
  // gives an empty page with the full total, even at the largest 64-bit value, where adding the
  // limit would overflow. Feed URLs are compared exactly, so a capital A matches nothing.
  const Case cases[] = {
      {0, 100, "http://a/", 250, 100, 1249},
      {200, 100, "http://a/", 250, 50, 1049},
      {249, 1, "http://a/", 250, 1, 1000},
      {250, 100, "http://a/", 250, 0, 0},
      {300, 100, "http://a/", 250, 0, 0},
      {std::numeric_limits<std::int64_t>::max(), 100, "http://a/", 250, 0, 0},
      {0, 100, std::nullopt, 253, 100, 2002},
      {1, 2, "http://b/", 3, 2, 2001},
      {0, 50, "http://c/", 0, 0, 0},
      {0, 50, "http://A/", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Json page = archive.entries(c.offset, c.limit, c.feed);
    // The page has exactly these four members in this order, and offset and limit come back as
    // they were asked for.
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page.members()[0].name, "total");
    EXPECT_EQ(page.members()[1].name, "offset");
    EXPECT_EQ(page.members()[2].name, "limit");
    EXPECT_EQ(page.members()[3].name, "entries");
    EXPECT_EQ(page.member("total").asInt(), c.total);
    EXPECT_EQ(page.member("offset").asInt(), c.offset);
    EXPECT_EQ(page.member("limit").asInt(), c.limit);
    const Json::Array& items = page.member("entries").items();
    ASSERT_EQ(static_cast<std::int64_t>(items.size()), c.count) << c.offset;
    // An empty page has no first item, so the 0 in those cases is not compared.
    if (c.count > 0) {
      EXPECT_EQ(items[0].member("importedAt").asInt(), c.firstImportedAt);
    }
    for (const Json& item : items) {
      EXPECT_FALSE(item.contains("key"));
      if (c.feed) {
        EXPECT_EQ(item.member("feedUrl").asString(), *c.feed);
      }
    }
  }

  // Too small a limit, one above the maximum, a negative offset and a negative limit share one
  // message. The limit is refused and not cut down to the maximum.
  const std::pair<std::int64_t, std::int64_t> bad[] = {{0, 0}, {0, limits::kMaxPageItems + 1}, {-1, 50}, {0, -5}};
  for (auto [offset, limit] : bad) {
    try {
      archive.entries(offset, limit, std::nullopt);
      ADD_FAILURE() << offset << " " << limit;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(*e.message(), "offset must be nonnegative and limit must be between 1 and " +
                                  std::to_string(limits::kMaxPageItems));
    }
  }
}

// Written pages are kept with the list they come from: a page asked again is
// the same text, and a new list brings new pages.
TEST(EntryArchive, WrittenPagesFollowTheList) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  for (int i = 0; i < 20; ++i) archive.writeEntry("http://a/", "a" + std::to_string(i), payload(), 1000 + i);
  archive.writeEntry("http://b/", "b", payload(), 500);
  archive.rebuildIfDirty();
  // Writes the page afresh from entries(), as the standard against which the kept texts are
  // measured.
  auto text = [&](std::int64_t offset, std::int64_t limit, const std::optional<std::string>& feed) {
    return JsonCodec::toText(archive.entries(offset, limit, feed));
  };
  std::shared_ptr<const std::string> first = archive.entriesText(0, 2, std::nullopt);
  EXPECT_EQ(*first, text(0, 2, std::nullopt));
  // Compares pointers: the second request must return the same text object, not an equal copy.
  EXPECT_EQ(archive.entriesText(0, 2, std::nullopt), first);
  EXPECT_EQ(*archive.entriesText(0, 2, "http://b/"), text(0, 2, "http://b/"));
  // More pages than are kept: each is still right.
  for (std::int64_t offset = 0; offset < 21; ++offset) {
    // There are 21 entries, so this asks for 21 different pages of one item each.
    EXPECT_EQ(*archive.entriesText(offset, 1, std::nullopt), text(offset, 1, std::nullopt)) << offset;
  }
  // Its import time is above the others, so it goes to the front and changes the first page.
  archive.writeEntry("http://a/", "newest", payload(), 9000);
  archive.rebuildIfDirty();
  std::shared_ptr<const std::string> second = archive.entriesText(0, 2, std::nullopt);
  // The old text can still be read here, because the pointer held by the test keeps it alive.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, text(0, 2, std::nullopt));
  // The page text has the same limits on its arguments as entries().
  EXPECT_THROW(archive.entriesText(0, 0, std::nullopt), ArgumentError);
}

TEST(EntryArchive, RemovesRecordsOfFeedsNoLongerConfigured) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  archive.writeEntry("http://kept/", "1", payload(), 1);
  archive.writeEntry("http://gone/", "1", payload(), 2);
  archive.writeEntry("http://gone/", "2", payload(), 3);
  archive.rebuildIfDirty();
  std::string kept = EntryArchive::entryId("http://kept/", "1");
  // One file already vanished: not a failure.
  std::filesystem::remove(dir / "entries" / (EntryArchive::entryId("http://gone/", "2") + ".json"));

  // A disabled feed keeps its records.
  archive.removeEntriesOfDeletedFeeds(AppConfig({{"http://kept/", "K", 900, false}}, {}, ""));
  EXPECT_TRUE(archive.dirty());
  // Looks at the directory itself: the record file of the removed feed must be gone, not just its
  // place in the list.
  EXPECT_EQ(fileNames(dir / "entries"), std::set<std::string>{kept + ".json"});
  archive.rebuildIfDirty();
  EXPECT_EQ(listedIds(archive), std::vector<std::string>{kept});

  archive.removeEntriesOfDeletedFeeds(AppConfig({{"http://kept/", "K", 900, true}}, {}, ""));
  // With nothing to remove the archive stays clean, so the next rebuild publishes no new list.
  EXPECT_FALSE(archive.dirty());
}

TEST(EntryArchive, FailedDeletionKeepsThatRecord) {
  TempDir dir;
  EntryArchive archive(dir / "entries");
  archive.writeEntry("http://gone/", "1", payload(), 1);
  std::filesystem::path file = dir / "entries" / (EntryArchive::entryId("http://gone/", "1") + ".json");
  std::filesystem::remove(file);
  // The record's file is now a directory with something in it, so deleting it fails; a file that
  // was merely missing would count as deleted.
  writeFile(file / "inside", "x");
  // A configuration without feeds makes each record one to be removed.
  EXPECT_THROW(archive.removeEntriesOfDeletedFeeds(AppConfig()), IoError);
  // The record stays in memory when its file cannot be deleted, so a later call can try again, as
  // the end of this test does.
  EXPECT_EQ(archive.size(), 1u);
  std::filesystem::remove_all(file);
  archive.removeEntriesOfDeletedFeeds(AppConfig());
  EXPECT_EQ(archive.size(), 0u);
}

}  // namespace
}  // namespace tidecaster
