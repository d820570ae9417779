// Address texts from outside: an IP literal, a host with an optional port, a
// port. What parses is written back in the usual form, which parses to the
// same value and is written the same again; the text and socket forms of an
// address agree on its classes and its peer, and a globally reachable IPv4
// address is the same peer in every IPv6 form that carries it, while a local
// one (loopback, private, ...) is never the peer of any such form.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/host_port.h"
#include "net/ip_address.h"

namespace {

using namespace tidecaster;

void check(bool condition) {
  if (!condition) std::abort();
}

// The address as a socket address holds it: inet_pton reads the written form.
void checkSocketForm(const IpAddress& address, const std::string& text) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  std::optional<IpAddress> back;
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    back = ipAddressOf(reinterpret_cast<const sockaddr*>(&v4));
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    back = ipAddressOf(reinterpret_cast<const sockaddr*>(&v6));
  }
  check(back == address);
}

// The IPv6 address of prefix (its first bytes) with the IPv4 address's
// bytes, each XORed with mask, at offset.
IpAddress carrying(std::initializer_list<std::uint8_t> prefix, const IpAddress& v4, std::size_t offset,
                   std::uint8_t mask = 0) {
  IpAddress address;
  address.v4 = false;
  std::copy(prefix.begin(), prefix.end(), address.bytes.begin());
  for (std::size_t i = 0; i < 4; ++i) address.bytes[offset + i] = v4.bytes[i] ^ mask;
  return address;
}

// A globally reachable IPv4 address is the same peer in each form; any other
// never lends its key (nor loopback's) to a form that anyone may send from.
void checkCarriedForms(const IpAddress& v4) {
  const std::string key = peerKey(v4);
  const bool global = !isLocalTarget(v4);
  for (const IpAddress& form : {carrying({0x00, 0x64, 0xff, 0x9b}, v4, 12),  // 64:ff9b::/96
                                carrying({0x20, 0x02}, v4, 2),               // 6to4
                                carrying({0x20, 0x01, 0x00, 0x00}, v4, 12, 0xFF),  // Teredo
                                carrying({}, v4, 12)}) {                     // ::/96
    check(!isProxyNetwork(form) || isLoopback(form));
    if (isLoopback(form)) continue;  // ::1, rather than 0.0.0.1
    if (global) {
      check(peerKey(form) == key);
    } else {
      check(peerKey(form) != key && peerKey(form) != "loopback" && peerKey(form).ends_with("/64"));
    }
  }
}

void checkAddress(std::string_view text) {
  std::optional<IpAddress> address = parseIpAddress(text);
  if (!address) return;
  const std::string written = formatIpAddress(*address);
  check(parseIpAddress(written) == address);
  check(formatIpAddress(*parseIpAddress(written)) == written);
  checkSocketForm(*address, written);
  check(isLoopbackAddress(text) == isLoopback(*address));
  check(isProxyNetworkAddress(text) == isProxyNetwork(*address));
  // Every class of a proxy network is a local target as well.
  check(!isProxyNetwork(*address) || isLocalTarget(*address));
  // Every spelling of an address is one peer, and every loopback address the
  // same one (but no IPv6 form that carries 127/8, checked below).
  check(peerKey(text) == peerKey(*address) && peerKey(written) == peerKey(*address));
  check(!isLoopback(*address) || peerKey(*address) == "loopback");
  if (address->v4) check(isLoopback(*address) == (peerKey(*address) == "loopback"));
  if (address->v4) checkCarriedForms(*address);
}

void checkHostPort(std::string_view text) {
  std::optional<HostPort> parsed = parseHostPort(text);
  if (!parsed) return;
  check(!parsed->host.empty());
  check(!parsed->port || (*parsed->port >= 1 && *parsed->port <= 65535));
  const int port = parsed->port.value_or(80);
  const std::string written = formatHostPort(parsed->host, port);
  std::optional<HostPort> again = parseHostPort(written);
  check(again && again->host == parsed->host && again->port == port);
  check(formatHostPort(again->host, port) == written);
}

void checkPort(std::string_view text) {
  std::optional<int> port = parsePort(text);
  if (!port) return;
  check(*port >= 1 && *port <= 65535);
  check(parsePort(std::to_string(*port)) == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkAddress(text);
  checkHostPort(text);
  checkPort(text);
  return 0;
}
