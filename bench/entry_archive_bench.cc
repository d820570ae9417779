// Start-up cost of the entry archive: loading 100,000 record files and
// building the first imported-entry list, with the resident memory it takes.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/json_codec.h"
#include "poller/entry_archive.h"

namespace tidecaster {
namespace {

constexpr int kEntries = 100'000;

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string words(int count, int seed) {
  static const char* kWords[] = {"feed", "entry", "webhook", "poller", "archive", "delivery", "icon", "status",
                                 "release", "update", "notes", "server", "client", "queue", "retry", "log"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += kWords[(seed * 7 + i * 13) % 16];
  }
  return text;
}

// A payload shaped like a typical blog post (a record file of about 2 KB), or
// a short one with a one-line summary and no content (about 0.8 KB).
Json payload(const std::string& feedUrl, int i, bool small) {
  std::string link = "https://blog" + std::to_string(i % 40) + ".example.org/posts/" + std::to_string(i);
  Json p = Json::object();
  p.append("feedUrl", feedUrl);
  p.append("feedTitle", "Example blog " + std::to_string(i % 40));
  p.append("id", link);
  p.append("title", words(9, i));
  p.append("link", link);
  p.append("author", "Jane Doe");
  p.append("publishedAt", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T12:00:00Z");
  p.append("updatedAt", nullptr);
  p.append("summary", words(small ? 8 : 60, i + 1));
  Json content = Json::array();
  if (small) {
    p.append("content", std::move(content));
    p.append("categories", Json::array());
    return p;
  }
  Json part = Json::object();
  part.append("type", "html");
  part.append("value", "<p>" + words(130, i + 2) + "</p>");
  content.push(std::move(part));
  p.append("content", std::move(content));
  Json categories = Json::array();
  categories.push("news");
  categories.push("tech");
  p.append("categories", std::move(categories));
  return p;
}

struct Fixture {
  std::filesystem::path root;
  std::filesystem::path entries;
  std::int64_t fileBytes = 0;
  std::int64_t blockBytes = 0;

  explicit Fixture(bool small) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidecaster-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    entries = root / "entries";
    std::filesystem::create_directory(entries);
    for (int i = 0; i < kEntries; ++i) {
      std::string feedUrl = "https://blog" + std::to_string(i % 40) + ".example.org/feed.xml";
      std::string key = std::to_string(i);
      std::string id = EntryArchive::entryId(feedUrl, key);
      Json record = Json::object();
      record.append("id", id);
      record.append("feedUrl", feedUrl);
      record.append("key", key);
      record.append("importedAt", 1'700'000'000'000LL + i);
      record.append("payload", payload(feedUrl, i, small));
      std::string text = JsonCodec::toText(record);
      std::filesystem::path path = entries / (id + ".json");
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::close(fd) != 0) {
        throw std::runtime_error("cannot write " + path.string());
      }
      fileBytes += static_cast<std::int64_t>(text.size());
      blockBytes += (static_cast<std::int64_t>(text.size()) + 4095) / 4096 * 4096;
    }
    int dir = ::open(entries.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(dir);
    ::close(dir);
    malloc_trim(0);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Drops the files from the page cache so the next load reads the disk.
  void evict() const {
    for (const auto& entry : std::filesystem::directory_iterator(entries)) {
      int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  }
};

Fixture& fixture(bool small) {
  static std::unique_ptr<Fixture> typical;
  static std::unique_ptr<Fixture> shortOnes;
  std::unique_ptr<Fixture>& instance = small ? shortOnes : typical;
  if (!instance) instance = std::make_unique<Fixture>(small);
  return *instance;
}

// range(0): 1 for short payloads; range(1): 1 to read from the disk instead
// of the page cache.
void BM_LoadArchive(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) == 1);
  bool cold = state.range(1) == 1;
  std::int64_t growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) f.evict();
    malloc_trim(0);
    std::int64_t before = residentBytes();
    state.ResumeTiming();

    auto archive = std::make_unique<EntryArchive>(f.entries);
    archive->loadArchive();
    archive->rebuildIfDirty();

    state.PauseTiming();
    growth = residentBytes() - before;
    if (archive->size() != kEntries) state.SkipWithError("not every record was loaded");
    archive.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = kEntries;
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
  state.counters["block_MB"] = static_cast<double>(f.blockBytes) / 1e6;
  state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1e6;
  state.counters["rss_per_file_size"] = static_cast<double>(growth) / static_cast<double>(f.fileBytes);
  state.counters["rss_per_block_size"] = static_cast<double>(growth) / static_cast<double>(f.blockBytes);
}

BENCHMARK(BM_LoadArchive)
    ->ArgNames({"short", "cold"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace tidecaster

BENCHMARK_MAIN();
