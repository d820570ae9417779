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
      {"febf::1", "K", true, true},            {"fec0::1", "-", false, true},
      {"169.254.1.1", "K", true, true},        {"0.0.0.0", "Z", false, true},
      {"0.1.2.3", "Z", false, true},           {"::", "Z", false, true},
      {"224.0.0.1", "M", false, true},         {"239.255.255.255", "M", false, true},
      {"ff02::1", "M", false, true},           {"255.255.255.255", "-", false, true},
      {"8.8.8.8", "-", false, false},          {"::ffff:8.8.8.8", "-", false, false},
      {"2001:db8::1", "-", false, false},      {"::2", "-", false, true},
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

// Each block of the IANA IPv4 and IPv6 Special-Purpose Address Registries that
// is not globally reachable, or globally reachable inside such a block: its
// first and last address and a neighbour just outside. Python 3's ipaddress
// module (is_global) agrees, but for the documentation blocks, which count as
// public here, and for blocks newer than its tables.
TEST(IpAddress, LocalTargetsFollowTheSpecialPurposeRegistries) {
  const std::vector<std::pair<const char*, bool>> cases = {
      // IPv4
      {"0.0.0.0", true}, {"0.255.255.255", true}, {"1.0.0.0", false},                 // "this network"
      {"10.0.0.0", true}, {"10.255.255.255", true}, {"11.0.0.0", false},              // private use
      {"100.64.0.0", true}, {"100.127.255.255", true}, {"100.128.0.0", false},        // shared address space
      {"100.63.255.255", false}, {"100.100.100.200", true},
      {"127.0.0.0", true}, {"127.255.255.255", true}, {"128.0.0.0", false},           // loopback
      {"169.254.0.0", true}, {"169.254.255.255", true}, {"169.255.0.0", false},       // link local
      {"172.16.0.0", true}, {"172.31.255.255", true}, {"172.32.0.0", false},          // private use
      {"192.0.0.0", true}, {"192.0.0.255", true}, {"192.0.1.0", false},               // IETF protocol assignments
      {"192.0.0.9", false}, {"192.0.0.8", true},                                      // PCP anycast
      {"192.0.0.10", false}, {"192.0.0.11", true},                                    // TURN anycast
      {"192.0.2.0", false}, {"192.0.2.255", false},                                   // documentation
      {"192.88.99.2", true}, {"192.88.99.1", false}, {"192.88.99.3", false},          // 6a44-relay anycast
      {"192.168.0.0", true}, {"192.168.255.255", true}, {"192.169.0.0", false},       // private use
      {"198.18.0.0", true}, {"198.19.255.255", true}, {"198.20.0.0", false},          // benchmarking
      {"198.17.255.255", false},
      {"198.51.100.0", false}, {"198.51.100.255", false},                             // documentation
      {"203.0.113.0", false}, {"203.0.113.255", false},                               // documentation
      {"224.0.0.0", true}, {"239.255.255.255", true}, {"223.255.255.255", false},     // multicast
      {"240.0.0.0", true}, {"255.255.255.254", true},                                 // reserved
      {"255.255.255.255", true},                                                      // limited broadcast
      // IPv6
      {"::", true}, {"::1", true},                                                    // unspecified, loopback
      {"64:ff9b:1::", true}, {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", true},            // local-use translation
      {"64:ff9b:2::", false}, {"64:ff9b:1::808:808", true},
      {"100::", true}, {"100::ffff:ffff:ffff:ffff", true},                            // discard-only
      {"100:0:0:1::", true}, {"100:0:0:1:ffff:ffff:ffff:ffff", true},                 // dummy IPv6 prefix
      {"100:0:0:2::", false},
      {"2001::", true}, {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", true},             // IETF protocol assignments
      {"2001:200::", false}, {"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},          // (Teredo inside)
      {"2001:1::1", false}, {"2001:1::", true},                                       // PCP anycast
      {"2001:1::2", false}, {"2001:1::3", false}, {"2001:1::4", true},                // TURN, DNS-SD SRP anycast
      {"2001:3::", false}, {"2001:3:ffff:ffff:ffff:ffff:ffff:ffff", false},           // AMT
      {"2001:4::", true},
      {"2001:4:112::", false}, {"2001:4:112:ffff:ffff:ffff:ffff:ffff", false},        // AS112-v6
      {"2001:4:113::", true},
      {"2001:20::", false}, {"2001:2f:ffff:ffff:ffff:ffff:ffff:ffff", false},         // ORCHIDv2
      {"2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:30::", false}, {"2001:3f:ffff:ffff:ffff:ffff:ffff:ffff", false},         // drone remote ID tags
      {"2001:40::", true},
      {"2001:db8::", false}, {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", false},       // documentation
      {"3fff::", true}, {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", true}, {"3fff:1000::", false},  // documentation
      {"5f00::", true}, {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true}, {"5f01::", false},      // SRv6 SIDs
      {"fc00::", true}, {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true}, {"fe00::", false},      // unique local
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe80::", true}, {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},            // link-local unicast
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fec0::", true}, {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},            // site-local (deprecated)
      {"ff00::", true}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},            // multicast
      {"2000::", false}, {"2606:4700::1111", false},
      // IPv6 forms that carry an IPv4 address are judged by it as well.
      {"::127.0.0.1", true}, {"::2", true}, {"::8.8.8.8", false},                     // IPv4-compatible
      {"::ffff:127.0.0.1", true}, {"::ffff:100.64.0.1", true}, {"::ffff:8.8.8.8", false},  // IPv4-mapped
      {"64:ff9b::7f00:1", true}, {"64:ff9b::a9fe:a9fe", true}, {"64:ff9b::c612:1", true},  // translated
      {"64:ff9b::808:808", false}, {"64:ff9b::c000:9", false}, {"64:ff9b::1:808:808", false},
      {"64:ff9b::c058:6302", true}, {"::ffff:192.88.99.2", true},
      {"2002:7f00:1::", true}, {"2002:c0a8:101::1", true}, {"2002:f000::", true},    // 6to4
      {"2002:808:808::", false}, {"2002:cb00:7107::1", false}, {"2002:c058:6302::", true},
  };
  for (const auto& [text, local] : cases) {
    std::optional<IpAddress> address = parseIpAddress(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(isLocalTarget(*address), local) << text;
  }
}

TEST(IpAddress, FormatsTheMappedFormAsIpv4) {
  EXPECT_EQ(formatIpAddress(*parseIpAddress("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(formatIpAddress(*parseIpAddress("2001:0db8:0:0::1")), "2001:db8::1");
}

// Each group is one party for the connection cap and the sign-in throttle;
// no two groups share a key. An IPv6 address that stands for a globally
// reachable IPv4 client (through a translator, IPv4-compatible, 6to4, Teredo)
// is that client, not its /64, which holds every client of the gateway. One
// that carries a loopback, private or other local IPv4 address is its own
// /64: anyone may send from it, so it is never this host nor a local proxy.
TEST(IpAddress, CountsLoopbackAsOneAndIpv6PerNetwork) {
  const std::vector<std::vector<std::string>> parties = {
      {"127.0.0.1", "127.0.0.7", "127.255.0.1", "::1", "::ffff:127.0.0.9"},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:0db8:0001:0002::9"},
      {"2001:db8:1:3::1"},
      {"10.0.0.1", "::ffff:10.0.0.1"},
      {"10.0.0.2"},
      {"10.1.1.1"},
      {"100.64.0.1"},
      {"0.0.0.2"},
      // Carried local IPv4 addresses: by their own /64 (::/96 all in ::/64).
      {"::127.0.0.2", "::7f00:1", "::2", "::a01:101", "::1:2"},
      {"64:ff9b::127.0.0.3", "64:ff9b::7f00:1", "64:ff9b::a01:101", "64:ff9b::6440:1", "64:ff9b::1"},
      {"2002:7f00:1::1", "2002:7f00:1::2"},
      {"2002:a01:101::99", "2002:a01:101::1"},
      {"2002:6440:1::1"},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", "2001:0:4136:e378:8000:63bf:f5fe:fefe"},  // Teredo: 127.0.0.1, 10.1.1.1
      {"198.51.100.7", "64:ff9b::198.51.100.7", "64:ff9b::c633:6407", "::198.51.100.7", "2002:c633:6407::1",
       "2002:c633:6407:5::9", "2001:0:4136:e378:8000:63bf:39cc:9bf8"},
      {"64:ff9b::198.51.100.8"},
      {"::198.51.100.9"},
      {"2002:c633:640a::1"},
      {"2001:0:4136:e378:8000:63bf:39cc:9bf4"},
      // Not among the translated forms: the local-use block is a network.
      {"64:ff9b:1::c633:6407", "64:ff9b:1::1"},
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

// The forms that carry an IPv4 address never make a proxy of their sender:
// only loopback, private, unique-local and link-local peers are trusted with
// forwarding headers, and an IPv4-mapped address is its IPv4 address.
TEST(IpAddress, TrustsNoCarriedFormWithForwardingHeaders) {
  const std::pair<const char*, bool> cases[] = {
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.1.1", true}, {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},  {"::127.0.0.1", false},    {"::7f00:1", false},
      {"::a01:101", false},       {"64:ff9b::7f00:1", false}, {"64:ff9b::a01:101", false},
      {"64:ff9b:1::a01:101", false}, {"2002:7f00:1::1", false}, {"2002:a01:101::99", false},
      {"2002:c0a8:1::1", false},  {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},
  };
  for (const auto& [text, proxy] : cases) {
    EXPECT_EQ(isProxyNetworkAddress(text), proxy) << text;
  }
}

}  // namespace
}  // namespace tidecaster
