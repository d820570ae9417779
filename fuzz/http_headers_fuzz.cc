// Header values from outside: Retry-After, the forwarding headers, cookies
// and If-Match are read without failing (If-Match may refuse the value as
// malformed), and the results stay in their ranges; received
// bytes become text that goes back out as the same bytes, unless they hold
// CR, LF or NUL. The value split at its first line feed is also a Forwarded
// and an X-Forwarded-For from a proxy's address: the client is the peer or an
// address in its usual form, one of those the headers give on their own; it is
// unknown (and its address the peer's) exactly when either header alone names
// no usable client or they name two different ones.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "net/client_message.h"
#include "net/forwarded_headers.h"
#include "net/http_message.h"
#include "net/if_match.h"
#include "net/ip_address.h"
#include "net/retry_after.h"

namespace {

using namespace tidecaster;

std::optional<std::string> firstOf(std::vector<std::string> values) {
  if (values.empty()) return std::nullopt;
  return values.front();
}

struct Client {
  std::string address;
  bool unknown;
};

// The client the forwarding step reports for these headers from peer.
Client clientOf(const std::string& peer, const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpRequest request;
  request.peerAddress = peer;
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  applyForwardedHeaders(request, "127.0.0.1", 28215);
  return {request.clientAddress, request.clientUnknown};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidecaster;
  // Invalid Retry-After values are reported on standard error; a capture of
  // its own per run, so the captured lines never pile up.
  console::Capture quiet;
  std::string value(reinterpret_cast<const char*>(data), size);

  std::optional<std::string> back = headerBytes(headerText(value));
  bool breaksLine = value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  if (breaksLine ? back.has_value() : back != value) std::abort();

  ClientResponse response;
  response.headers.emplace_back("Retry-After", value);
  const std::int64_t now = 1'700'000'000'000;
  std::int64_t at = retryAfter(response, now);
  if (at < now || at > now + 86'400'000) std::abort();

  HttpRequest request;
  request.peerAddress = "127.0.0.1";
  for (const char* name : {"Forwarded", "X-Forwarded-For", "X-Forwarded-Proto", "X-Forwarded-Host",
                           "X-Forwarded-Port", "X-Proxied-Https", "Host", "Cookie"}) {
    request.headers.add(name, value);
  }
  applyForwardedHeaders(request, "127.0.0.1", 28215);
  if (request.serverPort < 1 || request.serverPort > 65535) std::abort();
  if (request.cookie("tdc_session") != firstOf(request.cookies("tdc_session"))) std::abort();
  request.headers.add("If-Match", value);
  try {
    std::optional<IfMatch> condition = IfMatch::of(request.headers);
    // A tag matches only where the value lists it (or says *): the empty tag
    // "" needs those two quotes in the value.
    if (condition && condition->matches("\"\"") && value.find("\"\"") == std::string::npos &&
        value.find('*') == std::string::npos) {
      std::abort();
    }
  } catch (const ArgumentError&) {
  }

  std::size_t split = value.find('\n');
  std::string forwarded = value.substr(0, split);
  std::string xForwardedFor = split == std::string::npos ? "" : value.substr(split + 1);
  const std::string peer = "10.0.0.1";
  Client alone = clientOf(peer, {{"Forwarded", forwarded}});
  Client xAlone = clientOf(peer, {{"X-Forwarded-For", xForwardedFor}});
  Client both = clientOf(peer, {{"Forwarded", forwarded}, {"X-Forwarded-For", xForwardedFor}});
  for (const Client& client : {alone, xAlone, both}) {
    std::optional<IpAddress> address = parseIpAddress(client.address);
    if (!address || formatIpAddress(*address) != client.address) std::abort();
    // An unknown client leaves the peer's address for the rest of the program.
    if (client.unknown && client.address != peer) std::abort();
  }
  if (both.address != peer && both.address != alone.address && both.address != xAlone.address) std::abort();
  // Either header alone naming no usable client, or the two naming different
  // ones, leaves the client unknown; nothing else does. (A header that names
  // the peer itself reads as one that names no one here.)
  const bool differ = alone.address != peer && xAlone.address != peer && alone.address != xAlone.address;
  if ((alone.unknown || xAlone.unknown || differ) && !both.unknown) std::abort();
  if (both.unknown && !alone.unknown && !xAlone.unknown && alone.address == xAlone.address) std::abort();
  // A public peer names its own client.
  Client ownClient = clientOf("203.0.113.1", {{"Forwarded", forwarded}, {"X-Forwarded-For", xForwardedFor}});
  if (ownClient.address != "203.0.113.1" || ownClient.unknown) std::abort();
  return 0;
}
