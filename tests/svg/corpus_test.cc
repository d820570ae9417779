// Pins the exact pixels of every SVG fixture and of the corpus of typical icon
// documents, so that work on the renderer's speed cannot change a single pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/hash.h"
#include "svg/render.h"

namespace tidecaster::svg {
namespace {

namespace fs = std::filesystem;

// The side the icon import renders at, and an odd one whose pixel grid falls
// across the documents' own units.
constexpr int kSizes[] = {128, 45};

struct Expected {
  const char* file;  // relative to the fixture roots below
  int size;
  const char* output;  // "W×H " and the first 16 hex digits of the pixels' SHA-256, or the failure
};

// Recorded from the renderer before its scan conversion and compositing were
// reworked for speed.
const Expected kExpected[] = {
#include "corpus_hashes.inc"
};

// Where the SVG fixtures live, with the prefix their names carry in the table.
const std::pair<const char*, const char*> kRoots[] = {{"", SVG_FIXTURES}, {"icons/", ICON_FIXTURES}};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every .svg below the fixture roots, by its name in the table.
std::map<std::string, fs::path> documents() {
  std::map<std::string, fs::path> found;
  for (const auto& [prefix, root] : kRoots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".svg") {
        found.emplace(prefix + fs::relative(entry.path(), root).string(), entry.path());
      }
    }
  }
  return found;
}

std::string output(const std::string& bytes, int size) {
  try {
    Raster raster = render(bytes, size);
    std::string data;
    data.reserve(raster.pixels.size() * 4);
    for (uint32_t p : raster.pixels) {
      for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>(p >> shift));
    }
    return std::to_string(raster.width) + "x" + std::to_string(raster.height) + " " +
           sha256Hex(data).substr(0, 16);
  } catch (const IoError& e) {
    return "error " + e.message().value_or("null");
  }
}

TEST(SvgCorpus, EveryDocumentRendersTheRecordedPixels) {
  std::map<std::string, fs::path> files = documents();
  ASSERT_GT(files.size(), 100u);
  std::map<std::pair<std::string, int>, std::string> expected;
  for (const Expected& e : kExpected) expected[{e.file, e.size}] = e.output;
  for (const auto& [name, path] : files) {
    std::string bytes = read(path);
    for (int size : kSizes) {
      std::string actual = output(bytes, size);
      auto found = expected.find({name, size});
      // The row to record for a new fixture.
      std::string row = "{\"" + name + "\", " + std::to_string(size) + ", \"" + actual + "\"},";
      if (found == expected.end()) {
        ADD_FAILURE() << "no recorded output; " << row;
        continue;
      }
      EXPECT_EQ(actual, found->second) << row;
      expected.erase(found);
    }
  }
  for (const auto& [key, value] : expected) ADD_FAILURE() << "recorded output without a file: " << key.first;
}

}  // namespace
}  // namespace tidecaster::svg
