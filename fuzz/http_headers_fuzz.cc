// Header values from outside: Retry-After, the forwarding headers, cookies
// and If-Match are read without failing (If-Match may refuse the value as
// malformed), and the results stay in their ranges; received
// bytes become text that goes back out as the same bytes, unless they hold
// CR, LF or NUL.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/error.h"
#include "net/client_message.h"
#include "net/forwarded_headers.h"
#include "net/http_message.h"
#include "net/if_match.h"
#include "net/retry_after.h"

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
  (void)request.cookie("tdc_session");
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
  return 0;
}
