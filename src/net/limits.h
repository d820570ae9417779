// Every limit of the net layer (the HTTP server adapter and the HTTP client)
// that refuses or cuts input, in one place, so that the list of what the
// program does not accept can be checked against the code. Each line says
// what happens at the limit; the module named there enforces it, and its
// messages and tests are built from the constant. Constants only: usable from
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tidecaster::limits {

// ---- HTTP server (HttpServer, RequestDeadlines, LingeringClose)

// Connections held at once (suspended ones count). Near it, a new connection
// makes room by closing one that waits for its next request (from the peer
// that holds the most, the longest waiting first); only when every one is in
// the middle of a request do further ones wait in the listen queue until one
// closes. The total shrinks when the process may not open that many files.
inline constexpr unsigned kMaxServerConnections = 16384;
// Connections from one peer (peerKey in net/ip_address.h: an IPv4 address,
// an IPv6 /64, or all loopback addresses together; an IPv6 form carrying a
// globally reachable IPv4 address counts as that address); further ones from
// it are closed at once.
inline constexpr unsigned kMaxConnectionsPerPeer = 256;
// A request head (request line, fields and the blank line) over this is
// answered 431 and the connection closes; so is one that the server cannot
// even hold (or 414 for such a request line). With the field limit it sets
// each connection's memory (HttpServer), and so the server's at its cap.
inline constexpr std::size_t kMaxRequestHeadBytes = 8 << 10;
// Header fields, cookies and query parameters of one head together; a head
// with more is answered 431 and the connection closes.
inline constexpr std::size_t kMaxRequestHeadFields = 100;
// A request head must arrive whole within this time of the connection's start
// or of the previous reply; otherwise the connection is closed.
inline constexpr std::chrono::seconds kMaxRequestHeadWait{20};
// A request body must arrive whole within this time of its head, plus one
// second for every kMinTransferBytesPerSecond of it that the handler reads;
// otherwise the connection is closed unanswered. Bytes that trickle in gain
// next to nothing, with or without a declared length.
inline constexpr std::chrono::seconds kMaxRequestBodyWait{20};
// A reply must be taken by the client within this time of being queued,
// plus one second for every kMinTransferBytesPerSecond of its body;
// otherwise the connection is closed.
inline constexpr std::chrono::seconds kMaxReplyWait{20};
// The slowest transfer of a body either way that the two waits above allow
// for beyond their fixed part.
inline constexpr std::uint64_t kMinTransferBytesPerSecond = 4 << 10;
// A connection that receives or sends nothing for this long is closed.
inline constexpr std::chrono::seconds kMaxConnectionIdle{60};
// A body without declared length that goes over the handler's limit is read
// and dropped up to this many further bytes before the 413 reply (the library
// replies only after the body); a longer one ends the connection unanswered.
inline constexpr std::uint64_t kMaxDiscardedBodyBytes = 16 << 20;
// A connection answered before its body was read is shut for writing, and
// what still arrives is dropped for at most this long before it is closed.
inline constexpr std::chrono::milliseconds kMaxLinger{2000};
// With this many connections lingering so, the oldest is closed at once.
inline constexpr std::size_t kMaxLingeringSockets = 256;

// ---- HTTP client (HttpClient, HttpExchange, retryAfter)

// A connection not made within this time fails the exchange with
// "SocketTimeoutError: Connect Timeout".
inline constexpr std::chrono::milliseconds kMaxConnectTime{10'000};
// A caller waits this long for an exchange before it fails with TimeoutError.
inline constexpr std::chrono::milliseconds kMaxExchangeWait{35'000};
// Redirect hops one request follows; the next one fails "Maximum (10)
// redirects followed".
inline constexpr int kMaxRedirects = 10;
// A response head (status line and fields) beyond this fails "Response header
// section exceeds 262144 bytes".
inline constexpr std::uint64_t kMaxResponseHeadBytes = 256 << 10;
// A 2xx body accepted at its head stops being read once it pauses this long;
// the answer stands.
inline constexpr std::chrono::milliseconds kMaxSuccessBodyPause{1000};
// A Retry-After that asks for a longer wait (seconds or a date) is cut to it.
inline constexpr std::int64_t kMaxRetryAfterSeconds = 86'400;

}  // namespace tidecaster::limits
