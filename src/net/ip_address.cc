#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tidecaster {
namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IpAddress fromV6(const std::uint8_t* bytes) {
  IpAddress address;
  if (std::memcmp(bytes, kMappedPrefix, 12) == 0) {
    std::memcpy(address.bytes.data(), bytes + 12, 4);
    return address;
  }
  address.v4 = false;
  std::memcpy(address.bytes.data(), bytes, 16);
  return address;
}

// prefix holds at least the bytes that bits reach into.
bool inPrefix(const IpAddress& address, const std::uint8_t* prefix, int bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((address.bytes[i] & mask) != (prefix[i] & mask)) return false;
  }
  return true;
}

bool inPrefix(const IpAddress& address, std::initializer_list<std::uint8_t> prefix, int bits) {
  return inPrefix(address, prefix.begin(), bits);
}

bool allZero(const IpAddress& address, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return true;
}

// One block of a special-purpose address registry (RFC 6890) and whether the
// registry marks it globally reachable. Blocks nest; the longest prefix that
// matches decides, and an address in no block is globally reachable.
struct SpecialBlock {
  std::array<std::uint8_t, 16> prefix;
  int bits;
  bool globallyReachable;
};

// IANA IPv4 Special-Purpose Address Registry
// (https://www.iana.org/assignments/iana-ipv4-special-registry/): every block
// marked not globally reachable, and the reachable ones nested inside them.
// Left out on purpose: the documentation blocks 192.0.2.0/24, 198.51.100.0/24
// and 203.0.113.0/24 (RFC 5737), which never occur on the internet and stand
// in for public hosts in tests.
constexpr SpecialBlock kIpv4Blocks[] = {
    {{0}, 8, false},                // 0.0.0.0/8 "this network", RFC 791 (0.0.0.0/32, RFC 1122)
    {{10}, 8, false},               // 10.0.0.0/8 private use, RFC 1918
    {{100, 64}, 10, false},         // 100.64.0.0/10 shared address space, RFC 6598
    {{127}, 8, false},              // 127.0.0.0/8 loopback, RFC 1122
    {{169, 254}, 16, false},        // 169.254.0.0/16 link local, RFC 3927
    {{172, 16}, 12, false},         // 172.16.0.0/12 private use, RFC 1918
    {{192, 0, 0}, 24, false},       // 192.0.0.0/24 IETF protocol assignments, RFC 6890 (with
                                    // 192.0.0.0/29 RFC 7335, 192.0.0.8/32 RFC 7600,
                                    // 192.0.0.170/32 and 192.0.0.171/32 RFC 8880)
    {{192, 0, 0, 9}, 32, true},     // 192.0.0.9/32 PCP anycast, RFC 7723
    {{192, 0, 0, 10}, 32, true},    // 192.0.0.10/32 TURN anycast, RFC 8155
    {{192, 88, 99, 2}, 32, false},  // 192.88.99.2/32 6a44-relay anycast, RFC 6751 (inside the
                                    // deprecated 6to4 relay block 192.88.99.0/24, RFC 7526)
    {{192, 168}, 16, false},        // 192.168.0.0/16 private use, RFC 1918
    {{198, 18}, 15, false},         // 198.18.0.0/15 benchmarking, RFC 2544
    {{240}, 4, false},              // 240.0.0.0/4 reserved, RFC 1112
    {{255, 255, 255, 255}, 32, false},  // 255.255.255.255/32 limited broadcast, RFC 8190, RFC 919
};

// IANA IPv6 Special-Purpose Address Registry
// (https://www.iana.org/assignments/iana-ipv6-special-registry/), read the same
// way; the documentation block 2001:db8::/32 (RFC 3849) is left out. Not
// listed here: ::ffff:0:0/96 (IPv4-mapped, RFC 4291), since IpAddress holds
// those as the IPv4 addresses they map, and 2002::/16 (6to4, RFC 3056), which
// the registry leaves undecided: both are judged by the IPv4 address inside.
constexpr SpecialBlock kIpv6Blocks[] = {
    {{}, 128, false},                                           // ::/128 unspecified, RFC 4291
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, false},  // ::1/128 loopback, RFC 4291
    {{0x00, 0x64, 0xff, 0x9b}, 96, true},                       // 64:ff9b::/96 IPv4/IPv6 translation, RFC 6052
    {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48, false},          // 64:ff9b:1::/48 local-use translation, RFC 8215
    {{0x01, 0x00}, 64, false},                                  // 100::/64 discard-only, RFC 6666
    {{0x01, 0x00, 0, 0, 0, 0, 0, 0x01}, 64, false},             // 100:0:0:1::/64 dummy IPv6 prefix, RFC 9780
    {{0x20, 0x01}, 23, false},                                  // 2001::/23 IETF protocol assignments, RFC 2928
                                                                // (Teredo 2001::/32 and benchmarking
                                                                // 2001:2::/48 within it)
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, true},  // 2001:1::1/128 PCP anycast, RFC 7723
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 128, true},  // 2001:1::2/128 TURN anycast, RFC 8155
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 128, true},  // 2001:1::3/128 DNS-SD SRP anycast, RFC 9665
    {{0x20, 0x01, 0x00, 0x03}, 32, true},                       // 2001:3::/32 AMT, RFC 7450
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48, true},           // 2001:4:112::/48 AS112-v6, RFC 7535
    {{0x20, 0x01, 0x00, 0x20}, 28, true},                       // 2001:20::/28 ORCHIDv2, RFC 7343
    {{0x20, 0x01, 0x00, 0x30}, 28, true},                       // 2001:30::/28 drone remote ID tags, RFC 9374
    {{0x3f, 0xff}, 20, false},                                  // 3fff::/20 documentation, RFC 9637
    {{0x5f, 0x00}, 16, false},                                  // 5f00::/16 SRv6 SIDs, RFC 9602
    {{0xfc}, 7, false},                                         // fc00::/7 unique local, RFC 4193
    {{0xfe, 0x80}, 10, false},                                  // fe80::/10 link-local unicast, RFC 4291
    // Not in the registry: the site-local block, deprecated by RFC 3879 but
    // still routed inside some networks.
    {{0xfe, 0xc0}, 10, false},                                  // fec0::/10 site-local, RFC 3879
};

bool globallyReachable(const IpAddress& address) {
  const SpecialBlock* match = nullptr;
  auto consider = [&](const auto& blocks) {
    for (const SpecialBlock& block : blocks) {
      if (inPrefix(address, block.prefix.data(), block.bits) && (!match || block.bits > match->bits)) match = &block;
    }
  };
  if (address.v4) {
    consider(kIpv4Blocks);
  } else {
    consider(kIpv6Blocks);
  }
  return !match || match->globallyReachable;
}

// The IPv4 address inside an IPv6 address of the forms that carry one where a
// gateway may pass it on: IPv4-compatible ::/96 (RFC 4291), translated
// 64:ff9b::/96 (RFC 6052) and 6to4 2002::/16 (RFC 3056). (The local-use
// translation block 64:ff9b:1::/48 is local as a whole.)
std::optional<IpAddress> carriedIpv4(const IpAddress& address) {
  if (address.v4) return std::nullopt;
  IpAddress carried;
  if (allZero(address, 12) || inPrefix(address, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) {
    std::memcpy(carried.bytes.data(), address.bytes.data() + 12, 4);
    return carried;
  }
  if (inPrefix(address, {0x20, 0x02}, 16)) {
    std::memcpy(carried.bytes.data(), address.bytes.data() + 2, 4);
    return carried;
  }
  return std::nullopt;
}

// The IPv4 party that an IPv6 address stands for: the carried forms above,
// and a Teredo client (2001::/32, RFC 4380), whose public IPv4 address is
// the last four bytes inverted. Each such party is as much one client as the
// IPv4 address itself, while their /64 holds every IPv4 client of a gateway.
std::optional<IpAddress> ipv4Party(const IpAddress& address) {
  if (std::optional<IpAddress> carried = carriedIpv4(address)) return carried;
  if (address.v4 || !inPrefix(address, {0x20, 0x01, 0x00, 0x00}, 32)) return std::nullopt;
  IpAddress client;
  for (std::size_t i = 0; i < 4; ++i) client.bytes[i] = static_cast<std::uint8_t>(~address.bytes[12 + i]);
  return client;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  std::uint8_t bytes[16];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) {
    IpAddress address;
    std::memcpy(address.bytes.data(), bytes, 4);
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) return fromV6(bytes);
  return std::nullopt;
}

std::optional<IpEndpoint> ipEndpointOf(const sockaddr* address) {
  std::optional<IpAddress> ip = ipAddressOf(address);
  if (!ip) return std::nullopt;
  in_port_t port = address->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(address)->sin_port
                                                 : reinterpret_cast<const sockaddr_in6*>(address)->sin6_port;
  return IpEndpoint{*ip, ntohs(port)};
}

std::optional<IpAddress> ipAddressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    IpAddress result;
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return result;
  }
  if (address->sa_family == AF_INET6) {
    return fromV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  }
  return std::nullopt;
}

std::string formatIpAddress(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
  return text;
}

bool isLoopback(const IpAddress& address) {
  if (address.v4) return address.bytes[0] == 127;
  return allZero(address, 15) && address.bytes[15] == 1;
}

bool isPrivateNetwork(const IpAddress& address) {
  return address.v4 && (inPrefix(address, {10}, 8) || inPrefix(address, {172, 16}, 12) ||
                        inPrefix(address, {192, 168}, 16));
}

bool isUniqueLocal(const IpAddress& address) { return !address.v4 && inPrefix(address, {0xFC}, 7); }

bool isLinkLocal(const IpAddress& address) {
  return address.v4 ? inPrefix(address, {169, 254}, 16) : inPrefix(address, {0xFE, 0x80}, 10);
}

bool isUnspecified(const IpAddress& address) {
  return address.v4 ? address.bytes[0] == 0 : allZero(address, 16);
}

bool isMulticast(const IpAddress& address) {
  return address.v4 ? inPrefix(address, {224}, 4) : address.bytes[0] == 0xFF;
}

bool isProxyNetwork(const IpAddress& address) {
  return isLoopback(address) || isPrivateNetwork(address) || isUniqueLocal(address) || isLinkLocal(address);
}

bool isLocalTarget(const IpAddress& address) {
  if (isMulticast(address) || !globallyReachable(address)) return true;
  std::optional<IpAddress> carried = carriedIpv4(address);
  return carried && isLocalTarget(*carried);
}

bool isLoopbackAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address && isLoopback(*address);
}

bool isProxyNetworkAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address && isProxyNetwork(*address);
}

std::string peerKey(const IpAddress& address) {
  if (isLoopback(address)) return "loopback";
  if (address.v4) return formatIpAddress(address);
  // Anyone may send from 2002:7f00:1::1 or 64:ff9b::a01:101: only a carried
  // address that a gateway could pass on stands for a client, never this host
  // or a local network's address (a proxy's, say).
  std::optional<IpAddress> party = ipv4Party(address);
  if (party && !isLocalTarget(*party)) return formatIpAddress(*party);
  IpAddress network = address;
  std::fill(network.bytes.begin() + 8, network.bytes.end(), 0);
  return formatIpAddress(network) + "/64";
}

std::string peerKey(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  return address ? peerKey(*address) : std::string(text);
}

}  // namespace tidecaster
