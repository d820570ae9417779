// When an endpoint that answered 429 or 503 may be asked again, read from the
// first "Retry-After" header of its response.
#pragma once

#include <cstdint>

#include "net/client_message.h"

namespace tidecaster {

// An instant in epoch milliseconds from now to now + 24 hours: now plus the
// header's delay in seconds, or its HTTP date (RFC 1123 form, read leniently),
// or now when the header is absent or invalid. An invalid value is reported
// on standard error as "Ignoring invalid Retry-After header: " + value.
std::int64_t retryAfter(const ClientResponse& response, std::int64_t now);

}  // namespace tidecaster
