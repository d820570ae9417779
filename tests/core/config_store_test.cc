#include "core/config_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/file_util.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"
#include "core/limits.h"
#include "testing/raw_http.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const char* kEmptyConfig = "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}";

int leftoverTemporaryFiles(const std::filesystem::path& directory) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.front() == '.' && name.ends_with(".tmp")) ++count;
  }
  return count;
}

TEST(ConfigStore, FirstStartWritesTheEmptyConfigurationPrivately) {
  TempDir dir;
  ConfigStore store(dir / "conf" / "tidecaster.json");
  EXPECT_EQ(readFile(dir / "conf" / "tidecaster.json"), kEmptyConfig);
  struct stat info {};
  ASSERT_EQ(stat((dir / "conf" / "tidecaster.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "conf" / "res"));
  EXPECT_EQ(*store.get(), AppConfig::empty());
  EXPECT_EQ(store.legacyStatePath(), dir / "conf" / "tidecaster.json.state.json");
  EXPECT_EQ(store.legacyLogPath(), dir / "conf" / "tidecaster.json.log.json");
  EXPECT_EQ(store.statePath(), dir / "conf" / "state.json");
  EXPECT_EQ(store.entriesDirectory(), dir / "conf" / "entries");
}

// Every name under the directory with what it holds: file contents, link
// targets, "dir" for directories.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    std::string name = std::filesystem::relative(entry.path(), directory).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      tree[name] = entry.is_directory() ? "dir" : readFile(entry.path());
    }
  }
  return tree;
}

// A missing configuration beside the data of a service that ran is no first
// start (an empty configuration would make the first step delete every
// archived entry and queued delivery): the store stops and changes nothing,
// not even a leftover temporary file. Only a directory without such data is
// a first start.
TEST(ConfigStore, AMissingConfigurationBesideDataStopsTheStart) {
  struct Case {
    std::vector<std::string> names;  // files, or directories when ending in "/"
    std::string found;               // empty: a first start
  };
  const Case cases[] = {
      {.names = {"state.json"}, .found = "state.json"},
      {.names = {"log.json"}, .found = "log.json"},
      {.names = {"browsers.json"}, .found = "browsers.json"},
      {.names = {"tidecaster.json.state.json"}, .found = "tidecaster.json.state.json"},
      {.names = {"tidecaster.json.log.json"}, .found = "tidecaster.json.log.json"},
      {.names = {"entries/" + sha256Hex("x") + ".json"}, .found = "entries"},
      {.names = {"entries/notes.txt", "state.json", "log.json"}, .found = "state.json, log.json, entries"},
      {.names = {}, .found = ""},
      {.names = {"entries/", "res/"}, .found = ""},
      {.names = {"res/" + sha256Hex("x") + ".png", "notes.txt"}, .found = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    TempDir dir;
    const std::filesystem::path conf = dir / "conf";
    writeFile(conf / ".state.json123.tmp", "left by a crash");
    for (const std::string& name : c.names) {
      if (name.ends_with("/")) {
        std::filesystem::create_directories(conf / name);
      } else {
        writeFile(conf / name, "{}");
      }
    }
    const auto before = snapshot(conf);
    if (c.found.empty()) {
      ConfigStore store(conf / "tidecaster.json");
      EXPECT_EQ(readFile(conf / "tidecaster.json"), kEmptyConfig);
      continue;
    }
    try {
      ConfigStore store(conf / "tidecaster.json");
      ADD_FAILURE() << "started";
    } catch (const IoError& e) {
      EXPECT_EQ(*e.message(), "Configuration file " + (conf / "tidecaster.json").string() +
                                  " is missing, but its directory holds data of a service that ran (" + c.found +
                                  "): restore the configuration file, or remove that data to start afresh");
    }
    EXPECT_EQ(snapshot(conf), before);
  }
}

TEST(ConfigStore, RefusesBrokenFilesAndLeavesThemUntouched) {
  struct Case {
    const char* content;
    const char* message;  // empty: only check that it starts with the prefix
  };
  const Case cases[] = {
      {"", "Empty JSON file: "},
      {" \n\t", "Empty JSON file: "},
      {"null", "Configuration must be a JSON object"},
      {"[]", "Configuration must be a JSON object"},
      {R"({"feeds":[],"feeds":[],"webhooks":[]})", "Invalid JSON in "},
      {R"({"feeds":[],"webhooks":[]} x)", "Invalid JSON in "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "tidecaster.json", c.content);
    try {
      ConfigStore store(dir / "tidecaster.json");
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const Error& e) {
      EXPECT_TRUE(e.message()->starts_with(c.message)) << *e.message();
    }
    EXPECT_EQ(readFile(dir / "tidecaster.json"), c.content);
  }
}

// The size cap is inclusive: a file of exactly the cap loads, one byte more
// is refused.
TEST(ConfigStore, ReadsAFileOfExactlyItsSizeCap) {
  constexpr auto kCap = static_cast<std::size_t>(limits::kMaxConfigFileBytes);
  const std::string text = R"({"feeds": [], "webhooks": [], "publicUrl": "http://p/"})";
  TempDir dir;
  const std::filesystem::path path = dir / "tidecaster.json";
  writeFile(path, text + std::string(kCap - text.size(), ' '));
  EXPECT_EQ(ConfigStore(path).get()->publicUrl(), "http://p/");

  writeFile(path, text + std::string(kCap + 1 - text.size(), ' '));
  try {
    ConfigStore store(path);
    ADD_FAILURE() << "a file over the cap was read";
  } catch (const IoError& e) {
    EXPECT_EQ(*e.message(), "File is too large (" + std::to_string(kCap + 1) + " bytes): " + path.string());
  }
}

TEST(ConfigStore, SavesAndUpdatesThroughTheFile) {
  TempDir dir;
  ConfigStore store(dir / "tidecaster.json");
  auto before = store.get();
  AppConfig next({{"http://a/", "A", 900, true}}, {}, "");
  store.save(next);
  EXPECT_NE(store.get(), before);
  EXPECT_EQ(*store.get(), next);
  std::string written = readFile(dir / "tidecaster.json");
  EXPECT_EQ(written, JsonCodec::toText(next.toJson()));
  store.save(next);
  EXPECT_EQ(readFile(dir / "tidecaster.json"), written);

  auto updated = store.update([](const AppConfig& c) { return c.withPublicUrl("http://p/"); });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->config, store.get());
  EXPECT_EQ(AppConfig::parse(JsonFiles::read(dir / "tidecaster.json", limits::kMaxConfigFileBytes)).publicUrl(), "http://p/");

  std::string kept = readFile(dir / "tidecaster.json");
  EXPECT_THROW(store.update([](const AppConfig&) -> AppConfig { throw ArgumentError("no"); }), ArgumentError);
  EXPECT_EQ(readFile(dir / "tidecaster.json"), kept);
  EXPECT_EQ(store.get(), updated->config);
  EXPECT_EQ(leftoverTemporaryFiles(dir.path()), 0);
}

// The version names the document as written: it follows every change, and
// only changes.
TEST(ConfigStore, VersionIsTheDigestOfTheStoredDocument) {
  TempDir dir;
  const std::filesystem::path path = dir / "tidecaster.json";
  ConfigStore store(path);
  EXPECT_EQ(store.current().version, sha256Hex(kEmptyConfig));
  AppConfig next({{"http://a/", "A", 900, true}}, {{"http://h/", true, std::nullopt}}, "");
  store.save(next);
  ConfigStore::Versioned saved = store.current();
  EXPECT_EQ(saved.config, store.get());
  EXPECT_EQ(saved.version, sha256Hex(readFile(path)));
  store.save(next);
  EXPECT_EQ(store.current().version, saved.version);
  store.save(next.withPublicUrl("http://p/"));
  EXPECT_NE(store.current().version, saved.version);

  // A file laid out by hand gets the version of the document the program writes.
  writeFile(path, R"({"webhooks":[{"url":"http://h/"}],"feeds":[{"url":"http://a/","name":"A"}]})");
  EXPECT_EQ(ConfigStore(path).current().version, saved.version);
}

TEST(ConfigStore, ConditionalUpdateWritesOnlyOverTheVersionItNames) {
  TempDir dir;
  ConfigStore store(dir / "tidecaster.json");
  ConfigStore::Versioned before = store.current();
  std::string file = readFile(store.path());
  bool applied = false;
  auto update = [&](const AppConfig& c) {
    applied = true;
    return c.withPublicUrl("http://p/");
  };
  std::string seen;
  EXPECT_FALSE(store.update(update, [&](std::string_view version) {
    seen = version;
    return false;
  }));
  EXPECT_EQ(seen, before.version);
  EXPECT_FALSE(applied);
  EXPECT_EQ(store.get(), before.config);
  EXPECT_EQ(readFile(store.path()), file);

  auto stored = store.update(update, [&](std::string_view version) { return version == before.version; });
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(applied);
  EXPECT_EQ(stored->config->publicUrl(), "http://p/");
  EXPECT_EQ(stored->version, store.current().version);
  EXPECT_EQ(stored->version, sha256Hex(readFile(store.path())));
}

// The version is compared under the lock that the write holds: a second
// update made from the same version waits for the first and is refused.
TEST(ConfigStore, OfTwoUpdatesFromOneVersionOnlyTheFirstIsStored) {
  TempDir dir;
  ConfigStore store(dir / "tidecaster.json");
  const std::string version = store.current().version;
  auto fromVersion = [&](std::string_view current) { return current == version; };
  std::future<bool> second;
  auto first = store.update(
      [&](const AppConfig& c) {
        second = std::async(std::launch::async, [&] {
          return store.update([](const AppConfig& c) { return c.withPublicUrl("http://second/"); }, fromVersion)
              .has_value();
        });
        // Time for the second update to reach the store while this one runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return c.withPublicUrl("http://first/");
      },
      fromVersion);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(store.get()->publicUrl(), "http://first/");
}

TEST(JsonFiles, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  JsonFiles::write(dir / "state.json", Json(1));
  // A directory in the target's place makes the rename fail after the temporary file exists.
  std::filesystem::create_directory(dir / "blocked.json");
  writeFile(dir / "blocked.json" / "inside", "x");
  EXPECT_THROW(JsonFiles::write(dir / "blocked.json", Json(2)), IoError);
  EXPECT_EQ(readFile(dir / "state.json"), "1");
  EXPECT_EQ(leftoverTemporaryFiles(dir.path()), 0);
  EXPECT_THROW(JsonFiles::read(dir / "missing.json", limits::kMaxConfigFileBytes), IoError);
}

// A symbolic link in a file's place is written through: the file it leads to
// is replaced in its own directory, crash-safely, and the link stays.
TEST(JsonFiles, WritesThroughASymbolicLinkAndKeepsIt) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path conf = dir / "conf";
  const fs::path store = dir / "store";
  writeFile(store / "real.json", "1");
  fs::create_directories(conf);
  fs::create_symlink("../store/real.json", conf / "state.json");
  JsonFiles::write(conf / "state.json", Json(2));
  EXPECT_TRUE(fs::is_symlink(conf / "state.json"));
  EXPECT_EQ(fs::read_symlink(conf / "state.json"), "../store/real.json");
  EXPECT_EQ(readFile(store / "real.json"), "2");
  EXPECT_EQ(fs::status(store / "real.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A chain of links leads to the same file.
  fs::create_symlink(conf / "state.json", conf / "chain.json");
  JsonFiles::write(conf / "chain.json", Json(3));
  EXPECT_EQ(readFile(store / "real.json"), "3");
  EXPECT_TRUE(fs::is_symlink(conf / "chain.json"));
  EXPECT_EQ(leftoverTemporaryFiles(conf), 0);
  EXPECT_EQ(leftoverTemporaryFiles(store), 0);

  // A link that leads nowhere may lead into storage that is not mounted:
  // nothing is created where it leads, no directory either, and the failure
  // names the link as the start does, the same every time.
  fs::create_symlink(store / "new.json", conf / "log.json");
  fs::create_symlink(dir / "nowhere" / "x.json", conf / "far.json");
  for (const char* name : {"log.json", "far.json"}) {
    auto failure = [&] {
      try {
        JsonFiles::write(conf / name, Json(4));
      } catch (const IoError& e) {
        return *e.message();
      }
      return std::string("written");
    };
    EXPECT_EQ(failure(), "Cannot follow the symbolic link " + (conf / name).string() + ": No such file or directory");
    EXPECT_EQ(failure(), failure());
    EXPECT_TRUE(fs::is_symlink(conf / name));
  }
  EXPECT_FALSE(fs::exists(store / "new.json"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(leftoverTemporaryFiles(store), 0);
  fs::create_symlink("loop2.json", conf / "loop1.json");
  fs::create_symlink("loop1.json", conf / "loop2.json");
  EXPECT_THROW(JsonFiles::write(conf / "loop1.json", Json(6)), IoError);
  EXPECT_TRUE(fs::is_symlink(conf / "loop1.json"));

  // As many links in a row as the kernel follows when it opens the file, and
  // no more: what is written can be read back.
  const fs::path chain = dir / "chain";
  writeFile(chain / "0", "0");
  for (int link = 1; link <= limits::kMaxLinkHops + 1; ++link) {
    fs::create_symlink(std::to_string(link - 1), chain / std::to_string(link));
  }
  JsonFiles::write(chain / std::to_string(limits::kMaxLinkHops), Json(7));
  EXPECT_EQ(JsonFiles::read(chain / std::to_string(limits::kMaxLinkHops), 16).asInt(), 7);
  EXPECT_THROW(JsonFiles::write(chain / std::to_string(limits::kMaxLinkHops + 1), Json(8)), IoError);
  EXPECT_THROW(JsonFiles::read(chain / std::to_string(limits::kMaxLinkHops + 1), 16), IoError);
  EXPECT_EQ(readFile(chain / "0"), "7");
}

// Something other than a regular file at a name, made by the test.
struct Special {
  const char* kind;
  std::function<void(const std::filesystem::path&)> make;
};

std::vector<Special> specialFiles(const std::filesystem::path& scratch) {
  std::vector<Special> specials = {
      {.kind = "a pipe", .make = [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {.kind = "a socket",
       .make =
           [](const std::filesystem::path& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, path.c_str());
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
           }},
  };
  // Device nodes only in a tmpfs of the test's own, in the mount namespace
  // that ctest makes for this test (CMakeLists.txt): no device of the host
  // is ever at stake, whatever the code under test does.
  if (!testing::insideTestNamespace()) return specials;
  std::filesystem::create_directories(scratch);
  EXPECT_EQ(::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  for (auto [kind, minor] : {std::pair{"the null device", 3u}, std::pair{"the zero device", 5u}}) {
    specials.push_back({.kind = kind, .make = [minor](const std::filesystem::path& path) {
                          ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0)
                              << std::strerror(errno);
                        }});
  }
  return specials;
}

// The type and device of what is at path, links not followed.
std::pair<mode_t, dev_t> nodeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {0, 0};
  return {info.st_mode, info.st_rdev};
}

// "ln -sf /dev/null log.json" under a running service: nothing is ever
// written over a device, a pipe or a socket, neither at the path itself nor
// where a link (or a chain of them) leads. The write fails naming both, and
// every name stays as it was. Replacing a file's name moves nothing into a
// link, so a link at an icon's name is replaced itself; a special file is not.
TEST(JsonFiles, NeverWritesOverADeviceAPipeOrASocket) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path special = dir / "special";
  fs::create_directories(special);
  fs::create_directories(dir / "conf");
  for (const Special& s : specialFiles(special)) {
    SCOPED_TRACE(s.kind);
    const fs::path node = special / "node";
    s.make(node);
    const fs::path link = dir / "conf" / "log.json";
    const fs::path chain = dir / "conf" / "state.json";
    const fs::path entries = dir / "conf" / "entries";
    fs::create_symlink(node, link);
    fs::create_symlink(link, chain);
    fs::create_symlink(node, entries);
    const auto before = nodeOf(node);
    // A name made in the special file's directory (a temporary file, even
    // one removed again) would move its time from this.
    const timespec old[2] = {{.tv_sec = 946'684'800, .tv_nsec = 0}, {.tv_sec = 946'684'800, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, special.c_str(), old, 0), 0);
    const std::string notRegular = "Not a regular file: ";
    struct Case {
      fs::path path;
      std::string message;
    };
    const Case cases[] = {
        {.path = node, .message = notRegular + node.string()},
        {.path = link, .message = notRegular + link.string() + " -> " + node.string()},
        {.path = chain, .message = notRegular + chain.string() + " -> " + node.string()},
        // A link in a directory's place leads to no directory either.
        {.path = entries / "record.json", .message = "Not a directory: " + entries.string()},
    };
    for (const Case& c : cases) {
      try {
        JsonFiles::write(c.path, Json(1));
        ADD_FAILURE() << "written: " << c.path;
      } catch (const IoError& e) {
        EXPECT_EQ(*e.message(), c.message);
      }
    }
    struct stat directory {};
    ASSERT_EQ(::stat(special.c_str(), &directory), 0);
    EXPECT_EQ(directory.st_mtim.tv_sec, old[1].tv_sec) << "a file was made beside " << node;
    const fs::path icon = files::writeTemporary(special, ".icon", ".tmp", "png");
    try {
      files::commitReplacing(icon, node);
      ADD_FAILURE() << "committed over " << node;
    } catch (const IoError& e) {
      EXPECT_EQ(*e.message(), notRegular + node.string());
    }
    fs::remove(icon);
    EXPECT_EQ(nodeOf(node), before);
    EXPECT_EQ(fs::read_symlink(link), node);
    EXPECT_EQ(fs::read_symlink(chain), link);
    EXPECT_EQ(fs::read_symlink(entries), node);
    EXPECT_EQ(leftoverTemporaryFiles(special), 0);
    EXPECT_EQ(leftoverTemporaryFiles(dir / "conf"), 0);
    for (const fs::path& name : {node, link, chain, entries}) fs::remove(name);
  }
  if (testing::insideTestNamespace()) {
    EXPECT_EQ(::umount2(special.c_str(), 0), 0) << std::strerror(errno);
  }
}

// The store's own file may be a link too; the start removes what a crashed
// write left beside the file it leads to (its own name only), and saves keep
// the link. Beside a pipe that a link leads to, no write of ours ever made a
// temporary file: nothing there is touched.
TEST(ConfigStore, KeepsALinkedFileAndRemovesItsLeftoversWhereItLeads) {
  namespace fs = std::filesystem;
  TempDir dir;
  writeFile(dir / "store" / "config.json", kEmptyConfig);
  writeFile(dir / "store" / ".config.json123.tmp", "left by a crash");
  writeFile(dir / "store" / ".other.json123.tmp", "not ours");
  ASSERT_EQ(::mkfifo((dir / "store" / "pipe").c_str(), 0600), 0);
  writeFile(dir / "store" / ".pipe123.tmp", "not ours either");
  fs::create_directories(dir / "conf");
  fs::create_symlink(dir / "store" / "config.json", dir / "conf" / "tidecaster.json");
  fs::create_symlink(dir / "store" / "pipe", dir / "conf" / "log.json");
  ConfigStore store(dir / "conf" / "tidecaster.json");
  EXPECT_FALSE(fs::exists(dir / "store" / ".config.json123.tmp"));
  EXPECT_TRUE(fs::exists(dir / "store" / ".other.json123.tmp"));
  EXPECT_TRUE(fs::exists(dir / "store" / ".pipe123.tmp"));

  store.save(AppConfig({}, {}, "https://pub.example/"));
  EXPECT_TRUE(fs::is_symlink(dir / "conf" / "tidecaster.json"));
  EXPECT_EQ(JsonFiles::read(dir / "store" / "config.json", limits::kMaxConfigFileBytes).member("publicUrl").asString(),
            "https://pub.example/");
}

// Once the rename has succeeded the file holds the new value, so the write
// has succeeded, even where the directory cannot be opened to sync it (mode
// 0300 for a user other than root).
TEST(JsonFiles, AWriteIsDoneOnceTheRenameSucceeded) {
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::filesystem::path target = dir / "conf" / "tidecaster.json";
  JsonFiles::write(target, Json(1));
  ASSERT_EQ(chown(target.parent_path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(target.parent_path().c_str(), 0300), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    try {
      JsonFiles::write(target, Json(2));
    } catch (const IoError&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(target), "2");
}

// A writer killed at any moment leaves the old or the new file, never a broken one.
TEST(JsonFiles, KillDuringWriteLeavesOldOrNewContent) {
  TempDir dir;
  auto target = dir / "tidecaster.json";
  Json a = Json::object();
  Json b = Json::object();
  a.set("value", std::string(200000, 'a'));
  b.set("value", std::string(300000, 'b'));
  std::string textA = JsonCodec::toText(a);
  std::string textB = JsonCodec::toText(b);
  JsonFiles::write(target, a);
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) JsonFiles::write(target, i % 2 ? a : b);
    }
    usleep(static_cast<useconds_t>(2000 + round * 700));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string content = readFile(target);
    EXPECT_TRUE(content == textA || content == textB) << "round " << round << ": " << content.size() << " bytes";
  }
}

}  // namespace
}  // namespace tidecaster
