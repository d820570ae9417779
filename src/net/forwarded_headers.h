// The reverse-proxy step applied to every request: client address, scheme,
// secure flag, server name and port from "Forwarded" (RFC 7239) and the
// "X-Forwarded-*" / "X-Proxied-Https" headers.
#pragma once

#include <string_view>

#include "net/http_message.h"

namespace tidecaster {

// Expects peerAddress and headers set; localAddress and localPort describe
// the listener. The client address is taken from the headers only when the
// peer is a loopback or private-network address (where proxies sit), and then
// it is the right-most entry, added by the nearest proxy, of "Forwarded" and
// of "X-Forwarded-For". When both name a client and they differ, or that entry
// is no address ("unknown", an obfuscated name), the client is unknown
// (clientUnknown) and clientAddress is the peer. Scheme, host and port come
// from the left-most values, as the first proxy saw them.
void applyForwardedHeaders(HttpRequest& request, std::string_view localAddress, int localPort);

}  // namespace tidecaster
