// Address texts from outside: an IP literal, a host with an optional port, a
// port. What parses is written back in the usual form, which parses to the
// same value and is written the same again; the text and socket forms of an
// address agree on its classes and its peer.
#include <arpa/inet.h>
#include <netinet/in.h>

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
  // Every spelling of an address is one peer, and every loopback address the same one.
  check(peerKey(text) == peerKey(*address) && peerKey(written) == peerKey(*address));
  check(isLoopback(*address) == (peerKey(*address) == "loopback"));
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
