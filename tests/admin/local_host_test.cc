/*
 * Runs Host header values through isLocalHostHeader, each paired with the address the server is
 * bound to, and compares the verdict: the loopback names and addresses pass in several spellings,
 * and another host passes only when it matches the bound one.
 */
#include "admin/local_host.h"

#include <gtest/gtest.h>

namespace tidecaster {
namespace {

TEST(LocalHost, NamesThisMachineOnly) {
  struct Case {
    const char* host;
    // With an empty bind value only loopback hosts pass. So box.lan is refused there, but accepted
    // once bound to box.lan, with differences in case, port or trailing dot ignored.
    const char* bind;
    bool allowed;
  } cases[] = {
      {"localhost", "", true},
      {"localhost:28215", "", true},
      {"LOCALHOST.:1", "", true},
      {" localhost ", "", true},
      {"127.0.0.1", "", true},
      {"127.255.0.9:80", "", true},
      {"[::1]", "", true},
      {"[0:0:0:0:0:0:0:1]:8080", "", true},
      {"[::ffff:127.0.0.1]", "", true},
      {"box.lan:8080", "box.lan", true},
      {"BOX.LAN", "box.lan.", true},
      {"[::1]", "[::1]", true},
      {"[fd00::0:1]", "fd00::1", true},
      {"", "", false},
      {":80", "", false},
      {"localhost:", "", false},
      {"localhost:99999x", "", false},
      {"localhost:80:80", "", false},
      {"[::1", "", false},
      {"[::1]x", "", false},
      {"::1", "", false},
      {"evil.example", "", false},
      {"localhost.evil.example", "", false},
      {"127.0.0.1.evil.example", "", false},
      {"128.0.0.1", "", false},
      {"[::2]", "", false},
      {"[::ffff:10.0.0.1]", "", false},
      {"box.lan", "", false},
      {"other.lan", "box.lan", false},
      {"[fd00::2]", "fd00::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLocalHostHeader(c.host, c.bind), c.allowed) << '"' << c.host << "\" bound to \"" << c.bind << '"';
  }
}

}  // namespace
}  // namespace tidecaster
