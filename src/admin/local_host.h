// The guard against DNS rebinding for an admin interface without a password:
// only requests addressed to this machine by a local name are answered.
#pragma once

#include <string_view>

namespace tidecaster {

// Whether a Host header value, as received, names a loopback address,
// "localhost" or the bind address given on the command line (any port).
bool isLocalHostHeader(std::string_view host, std::string_view bindAddress);

}  // namespace tidecaster
