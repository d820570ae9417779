// "browsers.json" through BrowserTokens: the input is the file's content. The
// load never throws and never writes over what it read: a file it cannot take
// is set aside whole under a name of its own. What it takes holds at most
// kMaxBrowsers; a sign-in then adds one browser, writes the file in the
// codec's layout, and a second load of that file holds the same browsers.
// The files live in a directory of their own, in memory where /dev/shm is.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "admin/browser_tokens.h"
#include "core/console.h"
#include "core/json_codec.h"

namespace {

namespace fs = std::filesystem;
using namespace tidecaster;

constexpr std::int64_t kNow = 1'700'000'000'000;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path& workDirectory() {
  static const fs::path directory = [] {
    std::error_code error;
    fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("tidecaster-browsers-fuzz-" + std::to_string(::getpid()));
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path& directory = workDirectory();
  fs::remove_all(directory);
  fs::create_directories(directory);
  const fs::path path = directory / "browsers.json";
  const fs::path aside = directory / ("browsers.json.damaged-" + std::to_string(kNow));
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(out.good());
  }
  console::Capture quiet;  // a damaged file is reported
  BrowserTokens browsers(path, kNow);
  const bool setAside = fs::exists(aside);
  check(setAside == !quiet.errText().empty());
  if (setAside) {
    check(readAll(aside) == bytes && !fs::exists(path) && browsers.size() == 0);
  } else {
    check(readAll(path) == bytes);
  }
  const std::size_t before = browsers.size();
  check(before <= BrowserTokens::kMaxBrowsers);

  std::string token = browsers.remember(std::nullopt, kNow);
  check(browsers.size() == std::min(before + 1, BrowserTokens::kMaxBrowsers));
  check(browsers.recognise({token}, kNow).has_value());
  const std::string written = readAll(path);
  check(JsonCodec::toText(JsonCodec::parse(written)) == written);
  if (setAside) check(readAll(aside) == bytes);

  BrowserTokens reloaded(path, kNow);
  check(reloaded.size() == browsers.size() && reloaded.recognise({token}, kNow).has_value());
  fs::remove_all(directory);
  return 0;
}
