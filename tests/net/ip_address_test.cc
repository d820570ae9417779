#include "net/ip_address.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tidecaster {
namespace {

// Each class as one letter: L loopback, P private, U unique-local, K link-local,
// Z unspecified, M multicast; "-" for a public address.
std::string classes(const IpAddress& a) {
  std::string out;
  if (isLoopback(a)) out += 'L';
  if (isPrivateNetwork(a)) out += 'P';
  if (isUniqueLocal(a)) out += 'U';
  if (isLinkLocal(a)) out += 'K';
  if (isUnspecified(a)) out += 'Z';
  if (isMulticast(a)) out += 'M';
  return out.empty() ? "-" : out;
}

TEST(IpAddress, ClassifiesBothFamiliesAndMappedForms) {
  struct Case {
    const char* text;
    const char* classes;
    bool proxy;
    bool localTarget;
  };
  const Case cases[] = {
      {"127.0.0.1", "L", true, true},          {"127.8.8.8", "L", true, true},
      {"::1", "L", true, true},                {"::ffff:127.0.0.1", "L", true, true},
      {"10.0.0.1", "P", true, true},           {"172.16.0.1", "P", true, true},
      {"172.31.255.255", "P", true, true},     {"172.32.0.1", "-", false, false},
      {"192.168.1.1", "P", true, true},        {"192.169.0.1", "-", false, false},
      {"::ffff:192.168.0.1", "P", true, true}, {"fd00::1", "U", true, true},
      {"fc00::1", "U", true, true},            {"fe80::1", "K", true, true},
      {"febf::1", "K", true, true},            {"fec0::1", "-", false, false},
      {"169.254.1.1", "K", true, true},        {"0.0.0.0", "Z", false, true},
      {"0.1.2.3", "Z", false, true},           {"::", "Z", false, true},
      {"224.0.0.1", "M", false, true},         {"239.255.255.255", "M", false, true},
      {"ff02::1", "M", false, true},           {"255.255.255.255", "-", false, true},
      {"8.8.8.8", "-", false, false},          {"::ffff:8.8.8.8", "-", false, false},
      {"2001:db8::1", "-", false, false},      {"::2", "-", false, false},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> address = parseIpAddress(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(classes(*address), c.classes) << c.text;
    EXPECT_EQ(isProxyNetwork(*address), c.proxy) << c.text;
    EXPECT_EQ(isLocalTarget(*address), c.localTarget) << c.text;
  }
}

TEST(IpAddress, RefusesTextThatIsNotALiteral) {
  for (const char* text : {"", "x", "localhost", "256.0.0.1", "1.2.3", "[::1]", "::1%lo", "127.0.0.1:80", " ::1"}) {
    EXPECT_FALSE(parseIpAddress(text)) << text;
    EXPECT_FALSE(isLoopbackAddress(text)) << text;
    EXPECT_FALSE(isProxyNetworkAddress(text)) << text;
  }
}

TEST(IpAddress, JudgesAUrlHostByTheAddressesItNames) {
  // Only names this host answers itself: a test asks no outside resolver.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},    {"[::1]", true},  {"::1", true},      {"[::ffff:10.0.0.1]", true}, {"localhost", true},
      {"203.0.113.7", false}, {"[2001:db8::1]", false}, {"8.8.8.8", false}, {"", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(hostHasLocalTarget(host), local) << host;
}

TEST(IpAddress, FormatsTheMappedFormAsIpv4) {
  EXPECT_EQ(formatIpAddress(*parseIpAddress("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(formatIpAddress(*parseIpAddress("2001:0db8:0:0::1")), "2001:db8::1");
}

// Each group is one party for the connection cap and the sign-in throttle;
// no two groups share a key.
TEST(IpAddress, CountsLoopbackAsOneAndIpv6PerNetwork) {
  const std::vector<std::vector<std::string>> parties = {
      {"127.0.0.1", "127.0.0.7", "127.255.0.1", "::1", "::ffff:127.0.0.9"},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:0db8:0001:0002::9"},
      {"2001:db8:1:3::1"},
      {"10.0.0.1", "::ffff:10.0.0.1"},
      {"10.0.0.2"},
      {"::2"},
      {"not an address"},
  };
  std::set<std::string> keys;
  for (const auto& party : parties) {
    std::string key = peerKey(party.front());
    for (const std::string& member : party) EXPECT_EQ(peerKey(member), key) << member;
    EXPECT_TRUE(keys.insert(key).second) << key;
  }
  EXPECT_EQ(peerKey(*parseIpAddress("::ffff:127.1.2.3")), peerKey("::1"));
}

}  // namespace
}  // namespace tidecaster
