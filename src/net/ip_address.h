// IP address texts and the address classes that the service's policies rest
// on: the loopback guard of the admin interface and its bind check, the
// trusted-proxy rule of the forwarding step, the peer key under which the
// server and the sign-in throttle count a party, and the refusal of local
// targets for requests that a remote document chose.
// Plain values and pure functions: any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidecaster {

struct IpAddress {
  // IPv4 addresses keep their four bytes in bytes[0..3]; an IPv4-mapped IPv6
  // address ("::ffff:127.0.0.1") is read as the IPv4 address it maps, so every
  // predicate treats both spellings alike.
  bool v4 = true;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// Where a connection goes: an address and a TCP port.
struct IpEndpoint {
  IpAddress address;
  int port = 0;

  bool operator==(const IpEndpoint&) const = default;
};

// A literal IPv4 or IPv6 address (no brackets, no port, no zone); nothing for
// any other text, host names included.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// The address of an AF_INET or AF_INET6 socket address; nothing for others.
std::optional<IpAddress> ipAddressOf(const sockaddr* address);
// The same with its port.
std::optional<IpEndpoint> ipEndpointOf(const sockaddr* address);

// The usual text: dotted IPv4, or IPv6 in its shortest form (no brackets).
std::string formatIpAddress(const IpAddress& address);

bool isLoopback(const IpAddress& address);        // 127.0.0.0/8, ::1
bool isPrivateNetwork(const IpAddress& address);  // 10/8, 172.16/12, 192.168/16
bool isUniqueLocal(const IpAddress& address);     // fc00::/7
bool isLinkLocal(const IpAddress& address);       // 169.254/16, fe80::/10
bool isUnspecified(const IpAddress& address);     // 0.0.0.0/8, ::
bool isMulticast(const IpAddress& address);       // 224/4, ff00::/8

// Where reverse proxies sit: loopback, private, unique-local and link-local.
bool isProxyNetwork(const IpAddress& address);

// Not a public destination: what the IANA IPv4 and IPv6 Special-Purpose
// Address Registries mark as not globally reachable (the documentation ranges
// excepted), multicast, and the deprecated IPv6 site-local block. An IPv6
// address that carries an IPv4 address is also judged by that one. Requests
// that a remote document chose never connect to these.
bool isLocalTarget(const IpAddress& address);

// Text forms: false for text that is not an address literal.
bool isLoopbackAddress(std::string_view text);
bool isProxyNetworkAddress(std::string_view text);

// The key under which the server's connection cap and the sign-in throttle
// count one party: an IPv4 address on its own, an IPv6 address by its /64
// (one host usually holds a whole /64), and every loopback address (127/8,
// ::1, and their IPv4-mapped forms) as one, since all of them are this host.
// An IPv6 address that stands for an IPv4 client (IPv4-compatible ::/96,
// translated 64:ff9b::/96, 6to4 2002::/16, Teredo 2001::/32) counts as that
// IPv4 address when it is globally reachable (not isLocalTarget): a
// translator puts all of its clients in one /64. One that carries a loopback,
// private or other local IPv4 address counts by its own /64, so that no one
// can take this host's key or a local proxy's. An IPv4-mapped address is the
// IPv4 address itself (IpAddress reads it so).
std::string peerKey(const IpAddress& address);
// The same for an address text; a text that is no address is its own key.
std::string peerKey(std::string_view text);

}  // namespace tidecaster
