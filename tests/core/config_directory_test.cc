#include "core/config_directory.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/console.h"
#include "core/error.h"
#include "testing/temp_dir.h"

namespace tidecaster::TidecasterMain {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Runs writable() in a child without root's right to write anywhere.
bool writableForAnUnprivilegedUser(const fs::path& directory) {
  pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(writable(directory) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ConfigDirectory, ProbesWritability) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  EXPECT_TRUE(writable(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe file is gone again
  EXPECT_FALSE(writable(dir / "missing"));
  writeFile(dir / "file", "x");
  EXPECT_FALSE(writable(dir / "file"));
  fs::create_directory(dir / "readonly");
  chmod((dir / "readonly").c_str(), 0555);
  EXPECT_FALSE(writableForAnUnprivilegedUser(dir / "readonly"));
  EXPECT_TRUE(writableForAnUnprivilegedUser(dir.path()));
}

TEST(ConfigDirectory, ChoosesTheLocalDirectoryWhenItsPlaceIsWritable) {
  TempDir dir;
  fs::path current = dir / "cwd";
  fs::create_directory(current);
  std::vector<fs::path> probed;
  auto answer = [&](bool result) {
    return [&probed, result](const fs::path& p) {
      probed.push_back(p);
      return result;
    };
  };
  EXPECT_EQ(defaultConfigDirectory(current, "/home/u", answer(true)), current / ".tidecaster");
  EXPECT_EQ(defaultConfigDirectory(current, "/home/u", answer(false)), fs::path("/home/u/.tidecaster"));
  fs::create_directory(current / ".tidecaster");
  EXPECT_EQ(defaultConfigDirectory(current, "/home/u", answer(true)), current / ".tidecaster");
  EXPECT_EQ(probed, (std::vector<fs::path>{current, current, current / ".tidecaster"}));
  // A real probe: an existing ./.tidecaster that is a file is not writable.
  TempDir other;
  writeFile(other / ".tidecaster", "x");
  EXPECT_EQ(defaultConfigDirectory(other.path(), "/home/u"), fs::path("/home/u/.tidecaster"));
}

struct Legacy {
  const char* config;
  const char* state;  // nullptr: the file does not exist
  const char* log;
};

void writeLegacy(const TempDir& dir, const Legacy& legacy) {
  if (legacy.config) writeFile(dir / ".tidecaster.json", legacy.config);
  if (legacy.state) writeFile(dir / ".tidecaster.json.state.json", legacy.state);
  if (legacy.log) writeFile(dir / ".tidecaster.json.log.json", legacy.log);
}

TEST(ConfigDirectory, CopiesTheOlderLayoutOnce) {
  TempDir dir;
  writeLegacy(dir, {"{\"feeds\":[],\"webhooks\":[]}", "{\"feeds\":{}}", nullptr});
  console::Capture capture;
  migrateDefaultConfig(dir / ".tidecaster");
  EXPECT_EQ(capture.outText(), "Copied existing configuration data to " + (dir / ".tidecaster").string() + "\n");
  EXPECT_EQ(readFile(dir / ".tidecaster" / "tidecaster.json"), "{\"feeds\":[],\"webhooks\":[]}");
  EXPECT_EQ(readFile(dir / ".tidecaster" / "state.json"), "{\"feeds\":{}}");
  EXPECT_FALSE(fs::exists(dir / ".tidecaster" / "log.json"));
  EXPECT_TRUE(fs::exists(dir / ".tidecaster.json"));  // the older files stay
  migrateDefaultConfig(dir / ".tidecaster");
  EXPECT_EQ(capture.outText(), "Copied existing configuration data to " + (dir / ".tidecaster").string() + "\n");
  for (const auto& entry : fs::directory_iterator(dir / ".tidecaster")) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"));
  }
}

TEST(ConfigDirectory, RefusesConflictsAndRetriesAfterThem) {
  TempDir dir;
  fs::path target = dir / ".tidecaster";
  writeLegacy(dir, {"{}", nullptr, "[1]"});
  writeFile(target / "state.json", "{}");
  console::Capture capture;
  try {
    migrateDefaultConfig(target);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(*e.message(), "Cannot migrate: destination exists without a matching legacy file: " +
                                (target / "state.json").string());
  }
  fs::remove(target / "state.json");
  writeFile(target / "log.json", "[2]");
  try {
    migrateDefaultConfig(target);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(*e.message(), "Cannot migrate " + (dir / ".tidecaster.json.log.json").string() +
                                ": destination already exists and differs: " + (target / "log.json").string());
  }
  EXPECT_FALSE(fs::exists(target / "tidecaster.json"));
  writeFile(target / "log.json", "[1]");  // identical content is accepted
  migrateDefaultConfig(target);
  EXPECT_EQ(readFile(target / "tidecaster.json"), "{}");
  EXPECT_EQ(capture.outText(), "Copied existing configuration data to " + target.string() + "\n");
}

TEST(ConfigDirectory, DoesNothingWithoutAnOlderConfiguration) {
  TempDir dir;
  writeFile(dir / ".tidecaster.json.state.json", "{}");
  migrateDefaultConfig(dir / ".tidecaster");
  EXPECT_FALSE(fs::exists(dir / ".tidecaster"));
}

}  // namespace
}  // namespace tidecaster::TidecasterMain
