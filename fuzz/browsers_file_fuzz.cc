// "browsers.json" through BrowserTokens: the input is the file's content. The
// load never throws and never writes over what it read: a file it cannot take
// is set aside whole under a name of its own. What it takes holds at most
// kMaxBrowsers; a sign-in then adds one browser, writes the file in the
// codec's layout (again once its token comes back), and a second load of that
// file holds the same browsers.
// The files live in a directory of their own, in memory where /dev/shm is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "admin/browser_tokens.h"
#include "core/console.h"
#include "core/json_codec.h"
#include "work_directory.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tidecaster;

constexpr std::int64_t kNow = 1'700'000'000'000;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path& directory = fuzzing::workDirectory("browsers-file-fuzz");
  fs::remove_all(directory);
  const fs::path path = directory / "browsers.json";
  const fs::path aside = directory / "browsers.json.unreadable";
  testing::writeFile(path, bytes);
  console::Capture quiet;  // an unreadable file is reported
  BrowserTokens browsers(path, kNow);
  const bool setAside = fs::exists(aside);
  check(setAside == !quiet.errText().empty());
  if (setAside) {
    check(testing::readFile(aside) == bytes && !fs::exists(path) && browsers.size() == 0);
  } else {
    check(testing::readFile(path) == bytes);
  }
  const std::size_t before = browsers.size();
  check(before <= BrowserTokens::kMaxBrowsers);

  std::string token = browsers.remember(std::nullopt, kNow);
  check(browsers.size() == std::min(before + 1, BrowserTokens::kMaxBrowsers));
  check(browsers.recognise({token}, kNow).has_value());
  const std::string written = testing::readFile(path);
  check(JsonCodec::toText(JsonCodec::parse(written)) == written);
  if (setAside) check(testing::readFile(aside) == bytes);
  // Its token coming back rewrites the file once, in the same layout.
  browsers.confirm({token}, kNow);
  const std::string confirmed = testing::readFile(path);
  check(confirmed != written && JsonCodec::toText(JsonCodec::parse(confirmed)) == confirmed);
  browsers.confirm({token}, kNow);
  check(testing::readFile(path) == confirmed);

  BrowserTokens reloaded(path, kNow);
  check(reloaded.size() == browsers.size() && reloaded.recognise({token}, kNow).has_value());
  fs::remove_all(directory);
  return 0;
}
