// The program as a user starts it: exit statuses, printed lines, files.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "core/command_line.h"
#include "core/config_store.h"
#include "core/hash.h"
#include "core/limits.h"
#include "testing/process.h"
#include "testing/raw_http.h"
#include "testing/temp_dir.h"

namespace tidecaster {
namespace {

using testing::Process;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string help() { return TidecasterMain::helpText(TidecasterMain::options()); }

const char* kEmptyConfig = "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}";

// Starts the program with args, expects the URL to show host, and the open
// file "/login.js" to be served to each client address.
void expectServes(std::vector<std::string> args, const std::string& host, const std::vector<std::string>& clients) {
  TempDir dir;
  int port = testing::freePort();
  args.insert(args.end(), {"-p", std::to_string(port)});
  Process process(args, dir.path());
  ASSERT_TRUE(process.waitForOutput("Configuration directory")) << process.err();
  EXPECT_TRUE(process.out().starts_with("Tidecaster admin: http://" + host + ":" + std::to_string(port) + "/\n"))
      << process.out();
  for (const std::string& client : clients) {
    std::string reply = testing::rawExchange(
        port, "GET /login.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", client, client);
    EXPECT_EQ(testing::parseResponse(reply).status, 200) << client;
  }
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(), 143);
}

TEST(Program, PrintsHelpAndCommandLineErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-?"}, 0, ""},
      {{"--help", "-p", "x"}, 0, ""},
      {{"-?", "extra"}, 2, "Unexpected positional arguments: [extra]\n"},
      {{"-p", "0"}, 2, "Port must be between 1 and 65535\n"},
      {{"--password="}, 2, "Password cannot be empty\n"},
      // Longer than any sign-in could carry: refused before anything starts.
      {{"--password=" + std::string(limits::kMaxPasswordBytes + 1, 'p')}, 2,
       "Password must be at most " + std::to_string(limits::kMaxPasswordBytes) + " bytes\n"},
      // One that the sign-in page could never send.
      {{"--password", "two\nlines"}, 2,
       "Password must not contain control characters (line breaks, tabs and the like), which cannot be typed into "
       "the sign-in page\n"},
      {{"--bogus"}, 2, "Unrecognized option: --bogus\n"},
  };
  for (const Case& c : cases) {
    auto outcome = runProgram(c.args, dir.path());
    EXPECT_EQ(outcome.status, c.status) << c.args[0];
    EXPECT_EQ(outcome.out, help());
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Program, RefusesToListenOutsideLocalhostWithoutAPassword) {
  TempDir dir;
  auto outcome = runProgram({"--bind-address", "0.0.0.0", "-p", std::to_string(testing::freePort())}, dir.path());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with(
      "Unable to run Tidecaster: A password is required when listening outside localhost\n"));
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Program, StartsServesAndEndsWithTheSignalsStatus) {
  struct Case {
    int signal;
    int status;
  };
  for (Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    TempDir dir;
    int port = testing::freePort();
    Process process({"-p", std::to_string(port)}, dir.path());
    ASSERT_TRUE(process.waitForOutput("not password protected")) << process.err();
    EXPECT_EQ(process.out(), "Tidecaster admin: http://127.0.0.1:" + std::to_string(port) +
                                 "/\nConfiguration directory: " + (dir / ".tidecaster").string() +
                                 "\nLocal admin access is not password protected; use --password to protect it.\n");
    EXPECT_EQ(readFile(dir / ".tidecaster" / "tidecaster.json"), kEmptyConfig);
    auto reply = testing::parseResponse(
        testing::rawExchange(port, "GET /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(reply.status, 404);
    process.signal(c.signal);
    EXPECT_EQ(process.wait(), c.status);
    EXPECT_EQ(process.err(), "");
  }
}

TEST(Program, WithAPasswordPrintsTwoLinesAndListensOnTheGivenDirectory) {
  TempDir dir;
  int port = testing::freePort();
  Process process({"--password", "s3cr3t-value", "-d", "conf", "--bind-address", "localhost", "-p", std::to_string(port)},
                  dir.path());
  ASSERT_TRUE(process.waitForOutput("Configuration directory")) << process.err();
  // The password does not stay visible in the process list.
  std::string commandLine = readFile("/proc/" + std::to_string(process.pid()) + "/cmdline");
  EXPECT_EQ(commandLine.find("s3cr3t"), std::string::npos);
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(), 143);
  EXPECT_EQ(process.out(), "Tidecaster admin: http://localhost:" + std::to_string(port) +
                               "/\nConfiguration directory: " + (dir / "conf").string() + "\n");
}

// The printed URL puts an IPv6 literal in brackets; the listener takes both
// families, so an IPv4-mapped loopback address is reached as 127.0.0.1 and
// needs no password.
TEST(Program, BracketsIpv6AddressesAndListensForBothFamilies) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    std::vector<std::string> clients;
  };
  const Case cases[] = {
      {{"--bind-address", "::ffff:127.0.0.1"}, "[::ffff:127.0.0.1]", {"127.0.0.1"}},
      {{"--bind-address", "::1"}, "[::1]", {"::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    expectServes(c.args, c.shown, c.clients);
  }
}

TEST(Program, ListensForBothFamiliesOnTheUnspecifiedAddress) {
  if (!testing::insideTestNamespace()) GTEST_SKIP() << "listens on every address: only in a namespace of its own";
  expectServes({"--bind-address", "::", "--password", "x"}, "[::]", {"127.0.0.1", "::1"});
}

TEST(Program, EndsWithStatusOneWhenThePortIsTakenOrTheConfigurationIsBroken) {
  TempDir dir;
  int port = testing::freePort();
  Process first({"-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(first.waitForOutput("Configuration directory"));
  TempDir other;
  auto busy = runProgram({"-p", std::to_string(port)}, other.path());
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(busy.err.starts_with("Unable to run Tidecaster: Failed to bind to 127.0.0.1:" + std::to_string(port)))
      << busy.err;

  writeFile(other / "broken" / "tidecaster.json", "{\"feeds\":[1],\"webhooks\":[]}");
  auto broken = runProgram({"-d", "broken", "-p", std::to_string(testing::freePort())}, other.path());
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Unable to run Tidecaster: Feed must be a JSON object\n")) << broken.err;
  EXPECT_EQ(readFile(other / "broken" / "tidecaster.json"), "{\"feeds\":[1],\"webhooks\":[]}");
}

// A crash between writing a temporary file and renaming it leaves the file
// behind. Start-up removes what this service's own writes leave, in the
// configuration directory and in "res", and nothing else; through a link to a
// directory elsewhere ("entries" here) it deletes nothing at all.
TEST(Program, StartUpRemovesOnlyItsOwnLeftoversInRealDirectories) {
  TempDir dir;
  const fs::path conf = dir / "conf";
  const fs::path elsewhere = dir / "elsewhere";
  const std::string record = sha256Hex("x") + ".json";
  struct Case {
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      {.path = conf / ".state.json1234567890.tmp", .removed = true},
      {.path = conf / ".log.json7.tmp", .removed = true},
      {.path = conf / ".browsers.json5.tmp", .removed = true},
      {.path = conf / ".tidecaster.json42.tmp", .removed = true},
      {.path = conf / ".tidecaster-migrate-99.tmp", .removed = true},
      {.path = conf / ".tidecaster123.probe", .removed = true},
      {.path = conf / "res" / ".feed-icon-5.tmp", .removed = true},
      {.path = conf / ".keep-me.tmp", .removed = false},
      {.path = conf / ".state.json.tmp", .removed = false},
      {.path = conf / ".state.json12345678901.tmp", .removed = false},
      {.path = conf / ".state.jsonx1.tmp", .removed = false},
      {.path = conf / ".notes.json1.tmp", .removed = false},
      {.path = conf / "state.json1.tmp", .removed = false},
      {.path = conf / "res" / ".keep-me.tmp", .removed = false},
      {.path = conf / "res" / ".feed-icon-.tmp", .removed = false},
      {.path = conf / "res" / ".tidecaster.json1.tmp", .removed = false},
      {.path = elsewhere / ".keep-me.tmp", .removed = false},
      {.path = elsewhere / ("." + record + "3.tmp"), .removed = false},
  };
  for (const Case& c : cases) writeFile(c.path, "partial");
  writeFile(conf / "tidecaster.json", kEmptyConfig);
  fs::create_directory_symlink(elsewhere, conf / "entries");

  Process process({"-d", conf.string(), "-p", std::to_string(testing::freePort())}, dir.path());
  ASSERT_TRUE(process.waitForOutput("Configuration directory")) << process.err();
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(), 143);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
}

// Data files that are not regular files, or are far too large, are refused
// without blocking or reading them, in each file's own way: the configuration
// and the delivery state stop the start, the webhook log is reported and
// skipped.
// Every kept name holds what it must: the files regular files of bounded
// size, the two directories directories. What breaks that stops the start,
// but for the webhook log, which is moved aside whole (never overwritten by
// the first record) and reported with where it went.
TEST(Program, KeptNamesMustHoldRegularFilesOfBoundedSizeOrDirectories) {
  auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  auto linkTo = [](const char* device) {
    return [device](const fs::path& path) { fs::create_symlink(device, path); };
  };
  auto huge = [](const fs::path& path) {
    writeFile(path, "");
    fs::resize_file(path, ConfigStore::kMaxConfigBytes + 1);
  };
  auto plainFile = [](const fs::path& path) { writeFile(path, "x"); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool starts;
    std::string problem;  // PATH stands for the file's path
  };
  const std::string notRegular = "Not a regular file: PATH";
  const std::string notDirectory = "Not a directory: PATH";
  const Case cases[] = {
      {.name = "tidecaster.json", .make = fifo, .starts = false, .problem = notRegular},
      {.name = "tidecaster.json", .make = huge, .starts = false,
       .problem = "File is too large (" + std::to_string(ConfigStore::kMaxConfigBytes + 1) + " bytes): PATH"},
      {.name = "state.json", .make = fifo, .starts = false, .problem = notRegular},
      {.name = "state.json", .make = linkTo("/dev/zero"), .starts = false, .problem = notRegular},
      {.name = "log.json", .make = fifo, .starts = true, .problem = notRegular},
      {.name = "log.json", .make = linkTo("/dev/urandom"), .starts = true, .problem = notRegular},
      {.name = "entries", .make = plainFile, .starts = false, .problem = notDirectory},
      {.name = "entries", .make = fifo, .starts = false, .problem = notDirectory},
      {.name = "entries", .make = linkTo("/dev/zero"), .starts = false, .problem = notDirectory},
      {.name = "res", .make = plainFile, .starts = false, .problem = notDirectory},
      {.name = "res", .make = linkTo("/dev/null"), .starts = false, .problem = notDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "conf" / "tidecaster.json", kEmptyConfig);
    const fs::path path = dir / "conf" / c.name;
    fs::remove(path);
    c.make(path);
    std::string problem = c.problem;
    problem.replace(problem.find("PATH"), 4, path.string());
    Process process({"-d", (dir / "conf").string(), "-p", std::to_string(testing::freePort())}, dir.path());
    if (c.starts) {
      ASSERT_TRUE(process.waitForOutput("Configuration directory", 10s)) << process.err();
      process.signal(SIGTERM);
      EXPECT_EQ(process.wait(10s), 143);
      const fs::path kept = path.string() + ".unreadable";
      EXPECT_EQ(process.err(), "Ignoring unreadable webhook log " + path.string() + ": " + problem + "; kept as " +
                                   kept.string() + "\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_TRUE(fs::is_fifo(kept) || fs::is_symlink(kept));
    } else {
      EXPECT_EQ(process.wait(10s), 1);
      EXPECT_TRUE(process.err().starts_with("Unable to run Tidecaster: " + problem + "\n")) << process.err();
    }
  }
}

// "browsers.json" in any state never stops the start, nor the operator's
// sign-in: a damaged file is set aside and written anew, anything else at its
// name is left as it is.
// An unreadable remembered-browsers file never costs the start or the sign-in.
TEST(Program, AnUnreadableBrowsersFileIsSetAsideAndSignInGoesOn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {.name = "damaged", .make = [](const fs::path& path) { writeFile(path, "{\"browsers\": [1]}"); }},
      {.name = "a directory", .make = [](const fs::path& path) { fs::create_directory(path); }},
      {.name = "a named pipe", .make = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path conf = dir / "conf";
    const fs::path path = conf / "browsers.json";
    writeFile(conf / "tidecaster.json", kEmptyConfig);
    c.make(path);
    const auto type = fs::symlink_status(path).type();
    int port = testing::freePort();
    Process process({"--password", "pw", "-d", conf.string(), "-p", std::to_string(port)}, dir.path());
    ASSERT_TRUE(process.waitForOutput("Configuration directory", 10s)) << process.err();
    const std::string body = "{\"password\": \"pw\"}";
    auto reply = testing::parseResponse(testing::rawExchange(
        port, "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers("Set-Cookie").size(), 2u);
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(10s), 143);
    EXPECT_TRUE(process.err().starts_with("Remembered browsers: set aside unreadable " + path.string() + " as " +
                                          path.string() + ".unreadable ("))
        << process.err();
    EXPECT_EQ(fs::symlink_status(path.string() + ".unreadable").type(), type);
    EXPECT_TRUE(readFile(path).starts_with("{\n  \"browsers\" : [ {\n    \"tokenSha256\" : \""));
  }
}

// Every name under the directory with what it holds: file contents, link
// targets, "dir" for directories.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    std::string name = fs::relative(entry.path(), directory).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "dir";
    } else {
      tree[name] = readFile(entry.path());
    }
  }
  return tree;
}

// A configuration directory of a service that ran: its configuration with
// one feed, one archived entry of that feed (whose file it returns), and the
// icon directory.
fs::path writeServiceData(const fs::path& conf) {
  const std::string feedUrl = "http://127.0.0.1:9/feed";
  writeFile(conf / "tidecaster.json", R"({"feeds":[{"url":")" + feedUrl + R"("}],"webhooks":[]})");
  const std::string id = sha256Hex(feedUrl + "\nk");
  const fs::path record = conf / "entries" / (id + ".json");
  writeFile(record, R"({"id":")" + id + R"(","feedUrl":")" + feedUrl + R"(","key":"k","importedAt":1,"payload":{}})");
  fs::create_directory(conf / "res");
  return record;
}

// A name that is there but leads nowhere is not a missing file: the start
// stops with a clear message and changes nothing. (An empty configuration
// written in its place would delete the whole archive at the first step.)
TEST(Program, ADanglingLinkStopsTheStartAndChangesNothing) {
  for (const char* name : {"tidecaster.json", "state.json", "log.json", "browsers.json", "entries", "res"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path conf = dir / "conf";
    writeServiceData(conf);
    fs::remove_all(conf / name);
    fs::create_symlink(conf / "gone", conf / name);
    const std::map<std::string, std::string> before = snapshot(conf);

    Process process({"-d", conf.string(), "-p", std::to_string(testing::freePort())}, dir.path());
    EXPECT_EQ(process.wait(10s), 1);
    EXPECT_TRUE(process.err().starts_with("Unable to run Tidecaster: Cannot follow the symbolic link " +
                                          (conf / name).string() + ": No such file or directory\n"))
        << process.err();
    EXPECT_EQ(snapshot(conf), before);
  }
}

// The same for a configuration file that is simply gone (deleted by mistake,
// or left out of a restore): the archive beside it stays whole, and the start
// works again once the file is back.
TEST(Program, AMissingConfigurationBesideDataStopsTheStartAndChangesNothing) {
  TempDir dir;
  const fs::path conf = dir / "conf";
  const fs::path record = writeServiceData(conf);
  const std::string config = readFile(conf / "tidecaster.json");
  fs::remove(conf / "tidecaster.json");
  const std::map<std::string, std::string> before = snapshot(conf);

  auto stopped = runProgram({"-d", conf.string(), "-p", std::to_string(testing::freePort())}, dir.path());
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(stopped.err.starts_with("Unable to run Tidecaster: Configuration file " +
                                      (conf / "tidecaster.json").string() +
                                      " is missing, but its directory holds data of a service that ran (entries): "
                                      "restore the configuration file, or remove that data to start afresh\n"))
      << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(snapshot(conf), before);

  writeFile(conf / "tidecaster.json", config);
  Process restored({"-d", conf.string(), "-p", std::to_string(testing::freePort())}, dir.path());
  ASSERT_TRUE(restored.waitForOutput("Configuration directory")) << restored.err();
  restored.signal(SIGTERM);
  EXPECT_EQ(restored.wait(), 143);
  EXPECT_TRUE(fs::exists(record));
}

// One service per configuration directory: a second start on it, by its own
// path or through a link to it, stops before it reads or writes anything
// there. The lock dies with the process however it ends, so a service killed
// with SIGKILL leaves nothing behind that blocks the next start.
TEST(Program, OneServiceAtATimeOnAConfigurationDirectory) {
  TempDir dir;
  const fs::path conf = dir / "conf";
  writeServiceData(conf);
  fs::create_directory_symlink(conf, dir / "link");
  auto start = [&] {
    auto process = std::make_unique<Process>(
        std::vector<std::string>{"-d", conf.string(), "-p", std::to_string(testing::freePort())}, dir.path());
    EXPECT_TRUE(process->waitForOutput("Configuration directory")) << process->err();
    return process;
  };
  std::unique_ptr<Process> first = start();
  for (const fs::path& path : {conf, dir / "link"}) {
    SCOPED_TRACE(path);
    writeFile(conf / ".state.json123.tmp", "a write of the running service");
    auto second = runProgram({"-d", path.string(), "-p", std::to_string(testing::freePort())}, dir.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.starts_with("Unable to run Tidecaster: Configuration directory " + path.string() +
                                       " is in use by another Tidecaster process\n"))
        << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(fs::exists(conf / ".state.json123.tmp"));
  }
  first->signal(SIGKILL);
  EXPECT_EQ(first->wait(), 128 + SIGKILL);
  std::unique_ptr<Process> again = start();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(), 143);
}

}  // namespace
}  // namespace tidecaster
