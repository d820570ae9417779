// The program as a user starts it: exit statuses, printed lines, files.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/command_line.h"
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

std::string help() { return TidecasterMain::helpText(TidecasterMain::options()); }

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
    EXPECT_EQ(readFile(dir / ".tidecaster" / "tidecaster.json"), "{\n  \"feeds\" : [ ],\n  \"webhooks\" : [ ]\n}");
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

}  // namespace
}  // namespace tidecaster
