#include "core/config_directory.h"

#include <pwd.h>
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
    // The group is changed first, because after setuid the process has no right left to change it.
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the parent.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(writable(directory) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ConfigDirectory, ProbesWritability) {
  TempDir dir;
  // Opens the directory to the unprivileged user that the last check runs as.
  chmod(dir.path().c_str(), 0777);
  EXPECT_TRUE(writable(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe file is gone again
  EXPECT_FALSE(writable(dir / "missing"));
  writeFile(dir / "file", "x");
  EXPECT_FALSE(writable(dir / "file"));
  fs::create_directory(dir / "readonly");
  chmod((dir / "readonly").c_str(), 0555);
  EXPECT_FALSE(writableForAnUnprivilegedUser(dir / "readonly"));
  // A child that could not drop its rights also counts as false, so this positive case shows that
  // the refusal above came from the directory's mode.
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
  int homeLookups = 0;
  auto home = [&homeLookups] {
    ++homeLookups;
    return fs::path("/home/u");
  };
  EXPECT_EQ(defaultConfigDirectory(current, home, answer(true)), current / ".tidecaster");
  EXPECT_EQ(homeLookups, 0);  // looked up only when needed
  EXPECT_EQ(defaultConfigDirectory(current, home, answer(false)), fs::path("/home/u/.tidecaster"));
  EXPECT_EQ(homeLookups, 1);
  fs::create_directory(current / ".tidecaster");
  EXPECT_EQ(defaultConfigDirectory(current, home, answer(true)), current / ".tidecaster");
  // While ./.tidecaster is missing, the directory it would be created in is probed; once it
  // exists, it is probed itself. Hence current twice and then current / ".tidecaster".
  EXPECT_EQ(probed, (std::vector<fs::path>{current, current, current / ".tidecaster"}));
  // A real probe: an existing ./.tidecaster that is a file is not writable.
  TempDir other;
  writeFile(other / ".tidecaster", "x");
  EXPECT_EQ(defaultConfigDirectory(other.path(), home), fs::path("/home/u/.tidecaster"));
}

// A user id without a password entry, as in many containers: the home
// directory is needed only when the current directory does not do.
TEST(ConfigDirectory, AUserWithoutAHomeRunsInAWritableDirectory) {
  constexpr uid_t kNoSuchUser = 54321;
  ASSERT_EQ(getpwuid(kNoSuchUser), nullptr);
  struct Case {
    mode_t mode;          // of the current directory
    std::string outcome;  // what the child reports
  };
  TempDir dir;
  // The child runs as another user and must be able to pass through this directory to reach cwd.
  chmod(dir.path().c_str(), 0755);
  const Case cases[] = {
      {0777, (dir / "cwd" / ".tidecaster").string()},
      {0555, "Cannot find the home directory of user 54321"},
  };
  for (const Case& c : cases) {
    // In the second round cwd already exists and this does nothing; the chmod sets the mode either
    // way, whatever the umask.
    fs::create_directories(dir / "cwd");
    chmod((dir / "cwd").c_str(), c.mode);
    // The child writes what it found into a pipe.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      std::string outcome;
      // Taking on another user's id needs root. Status 3 reports that this setup failed, and 4 a
      // short write, so neither is mistaken for an answer.
      if (setgid(kNoSuchUser) != 0 || setuid(kNoSuchUser) != 0 || chdir((dir / "cwd").c_str()) != 0) _exit(3);
      try {
        outcome = defaultConfigDirectory().string();
      } catch (const IoError& e) {
        outcome = *e.message();
      }
      _exit(write(channel[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size()) ? 0 : 4);
    }
    // The parent must close its copy of the writing end, or the read loop below would never see
    // the end of the data and would wait forever.
    close(channel[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, got);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.mode;
    EXPECT_EQ(outcome, c.outcome) << c.mode;
  }
}

struct Legacy {
  const char* config;
  const char* state;  // nullptr: the file does not exist
  const char* log;
};

// A null member creates no file, which differs from an empty one. The older state and log names
// are the configuration file's name plus a suffix; the copies are called tidecaster.json,
// state.json and log.json.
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
  // The older files are still there for this second call, so their presence alone must not cause
  // another copy: the expected output still holds a single message.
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
  // The older layout has no state file here, so this one cannot be an earlier copy and the
  // migration must stop.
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
  // Both refusals must leave the main file absent, although its source was ready to copy, so that
  // the call below still has the whole migration to do.
  EXPECT_FALSE(fs::exists(target / "tidecaster.json"));
  writeFile(target / "log.json", "[1]");  // identical content is accepted
  migrateDefaultConfig(target);
  EXPECT_EQ(readFile(target / "tidecaster.json"), "{}");
  EXPECT_EQ(capture.outText(), "Copied existing configuration data to " + target.string() + "\n");
}

TEST(ConfigDirectory, DoesNothingWithoutAnOlderConfiguration) {
  TempDir dir;
  // State without .tidecaster.json does not count as an older configuration, and not even the
  // target directory may be created.
  writeFile(dir / ".tidecaster.json.state.json", "{}");
  migrateDefaultConfig(dir / ".tidecaster");
  EXPECT_FALSE(fs::exists(dir / ".tidecaster"));
}

}  // namespace
}  // namespace tidecaster::TidecasterMain
