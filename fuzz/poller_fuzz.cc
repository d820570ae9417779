// What the program does with HTTP answers, end to end: a FeedPoller polls one
// feed twice, delivers what is new to one webhook, sends a test, looks the
// feed's title up and imports its icon, and every answer comes from the
// input, through a server of the target's own on 127.0.0.1. Then the stored
// files must load again: a second poller starts on the same directory without
// a word about a bad file, with the same delivery state and as many records
// as the files hold, and a written icon is a 128 x 128 PNG.
//
// The input is parts separated by "\n--next--\n", each a whole HTTP answer
// sent as it is (status line, header lines, blank line, body; "@origin@"
// stands for the server's "http://127.0.0.1:port"), chosen by the request's
// target: part 0 answers the feed's first poll ("/feed"), part 1 its later
// polls and the title look-up, part 2 the webhook ("/hook"), part 3 the root
// page ("/"), and part N (4 to 9) any target that starts with "/pN", which
// the answers can name as site page, manifest, icon or redirect. Any other
// target gets a 404, and a missing part an empty answer.
//
// The first byte: bit 0 sets a public URL (payloads link the icon); bit 1
// restarts the poller between the two polls (the site link then comes from
// "state.json"); bit 2 disables the webhook.
//
// The process moves into a network namespace of its own (root needed) with
// only loopback up, so that no address an answer names is reached outside.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answer_server.h"
#include "loopback_namespace.h"
#include "work_directory.h"
#include "core/config_store.h"
#include "core/console.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/file_util.h"
#include "core/json_files.h"
#include "icons/limits.h"
#include "icons/icon_raster.h"
#include "net/http_client.h"
#include "poller/feed_poller.h"
#include "poller/feed_reader.h"
#include "poller/limits.h"

namespace {

namespace fs = std::filesystem;
using namespace tidecaster;
using fuzzing::check;
using namespace std::chrono_literals;

constexpr std::string_view kSeparator = "\n--next--\n";
constexpr std::string_view kOriginMark = "@origin@";
constexpr std::size_t kFirstPoll = 0, kLaterPolls = 1, kWebhook = 2, kRootPage = 3, kMaxParts = 10;
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
// An import ends within its own time limits; this only bounds a stuck one.
constexpr auto kImportWait = 20s;

// The parts of the current input, chosen by request target.
class Answers {
 public:
  void set(std::vector<std::string> parts) {
    std::lock_guard lock(mutex_);
    parts_ = std::move(parts);
    feedPolls_ = 0;
  }

  std::string forTarget(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (target.starts_with("/feed")) return part(feedPolls_++ == 0 ? kFirstPoll : kLaterPolls);
    if (target.starts_with("/hook")) return part(kWebhook);
    if (target == "/" || target.starts_with("/?")) return part(kRootPage);
    if (target.size() >= 3 && target.starts_with("/p") && target[2] >= '4' && target[2] <= '9') {
      return part(static_cast<std::size_t>(target[2] - '0'));
    }
    return std::string(kNotFound);
  }

 private:
  std::string part(std::size_t index) const { return index < parts_.size() ? parts_[index] : std::string(); }

  std::mutex mutex_;
  std::vector<std::string> parts_;
  int feedPolls_ = 0;
};

struct Fixture {
  Fixture() : server([this](const std::string& target) { return answers.forTarget(target); }) {}
  Answers answers;
  fuzzing::AnswerServer server;  // after answers: its thread uses them
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  // One reading for both: the target never sets the system time.
  Clock clock() const {
    auto reading = [now = now] { return now->load(); };
    return Clock(reading, reading);
  }
};

std::vector<std::string> partsOf(std::string_view input, const std::string& origin) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; parts.size() < kMaxParts;) {
    std::size_t end = input.find(kSeparator, start);
    std::string part(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    for (std::size_t at; (at = part.find(kOriginMark)) != std::string::npos;) part.replace(at, kOriginMark.size(), origin);
    parts.push_back(std::move(part));
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  return parts;
}

// The import that the last step started has ended: the icon is written, or
// its failure is said.
void awaitImport(const console::Capture& console, const fs::path& icon, const std::string& feedUrl,
                 std::size_t printedBefore) {
  const std::string failed = "Unable to import feed icon (" + feedUrl + ")";
  auto deadline = std::chrono::steady_clock::now() + kImportWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(icon) || console.errText().find(failed, printedBefore) != std::string::npos) return;
    std::this_thread::sleep_for(1ms);
  }
}

// The number of items of a paged list.
std::int64_t total(const Json& page) { return page.member("total").asInt(); }

// The stored files load again, to what the poller had.
void checkFilesLoad(const fs::path& directory, const console::Capture& console, const std::string& feedUrl,
                    Fixture& fixture) {
  const std::string state = files::readRegular(directory / "state.json", limits::kMaxStateFileBytes);
  const std::size_t printedBefore = console.errText().size();
  ConfigStore store(directory / "tidecaster.json");
  FeedPoller again(store, fixture.clock());
  const std::string said = console.errText().substr(printedBefore);
  check(said.find("Ignoring") == std::string::npos, "a stored file that does not load again");
  check(files::readRegular(directory / "state.json", limits::kMaxStateFileBytes) == state,
        "a delivery state rewritten by the start");
  std::int64_t records = 0;
  if (fs::is_directory(directory / "entries")) {
    for (const auto& entry : fs::directory_iterator(directory / "entries")) records += entry.is_regular_file();
  }
  check(total(again.entries(0, 1, std::nullopt)) == records, "an entry record that does not load again");
  if (fs::exists(directory / "log.json")) {
    Json log = JsonFiles::read(directory / "log.json", limits::kMaxLogFileBytes);
    check(log.isArray() && total(again.deliveries(0, 1, std::nullopt, false)) == static_cast<std::int64_t>(log.size()),
          "a webhook log that does not load again");
  }
  const fs::path icon = directory / "res" / (sha256Hex(feedUrl) + ".png");
  if (fs::exists(icon)) {
    IconRaster raster = IconRaster::readPng(files::readRegular(icon, limits::kMaxIconDownloadBytes));
    check(raster.width() == 128 && raster.height() == 128, "an icon that is not 128 x 128");
  }
  again.close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterLoopbackNamespace("poller_fuzz");
  HttpClient::globalInit();
  FeedReader::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture& fixture = *new Fixture;  // lives as long as the server thread
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string origin = fixture.server.origin();
  fixture.answers.set(partsOf(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), origin));

  const fs::path& directory = fuzzing::workDirectory("poller-fuzz");
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string feedUrl = origin + "/feed";
  const std::string hookUrl = origin + "/hook";
  AppConfig::Feed feed;
  feed.url = feedUrl;
  feed.intervalSeconds = limits::kMinPollIntervalSeconds;
  AppConfig::Webhook webhook;
  webhook.url = hookUrl;
  webhook.enabled = (flags & 4) == 0;
  console::Capture console;  // what the poller says is checked, not printed
  {
    ConfigStore store(directory / "tidecaster.json");
    store.save(AppConfig({feed}, {webhook}, flags & 1 ? "https://pub.example/" : ""));
    auto poller = std::make_unique<FeedPoller>(store, fixture.clock());
    const fs::path icon = directory / "res" / (sha256Hex(feedUrl) + ".png");
    std::size_t printed = console.errText().size();
    poller->tick();
    awaitImport(console, icon, feedUrl, printed);
    if (flags & 2) {
      poller->close();
      poller = std::make_unique<FeedPoller>(store, fixture.clock());
    }
    *fixture.now += std::int64_t{limits::kMinPollIntervalSeconds} * 1000;
    // An import this step may start is left to run beside the calls below,
    // and stopped by the close.
    poller->tick();
    try {
      poller->feedTitle(feedUrl);
    } catch (const Error&) {
    }
    const Json page = poller->entries(0, 1, std::nullopt);
    if (!page.member("entries").items().empty()) {
      try {
        poller->testSend(page.member("entries").items()[0].member("id").asString(), hookUrl);
      } catch (const Error&) {
      }
    }
    poller->close();
  }
  checkFilesLoad(directory, console, feedUrl, fixture);
  fs::remove_all(directory);
  return 0;
}
