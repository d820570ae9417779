// Every limit of the admin layer (request bodies, served icons, the sign-in
// throttle and sessions) that refuses or cuts input, in one place, so that the
// list of what the program does not accept can be checked against the code.
// Each line says what happens at the limit; the module named there enforces
// it, and its messages and tests are built from the constant. Constants only:
// usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"

namespace tidecaster::limits {

// ---- Requests (AdminServlet)

// A longer request body gets 413 "Request body is too large", unread when
// its length is declared.
inline constexpr std::size_t kMaxAdminBodyBytes = 1 << 20;
// The same for a sign-in body, whose JSON is parsed before any password is
// known.
inline constexpr std::size_t kMaxSignInBodyBytes = 4 << 10;
// Every password the command line accepts fits, each byte written as \u00XX.
static_assert(kMaxSignInBodyBytes >= 6 * kMaxPasswordBytes + 1024);
// A larger file in the icon cache is answered 404 "Not found"; a cached
// 128 x 128 PNG is far smaller.
inline constexpr std::int64_t kMaxServedIconBytes = 1 << 20;

// ---- Sign-in (SignInThrottle, BrowserTokens, SessionTable)

// Failures of one client (the address the forwarding step reports, paired
// with the address that connected; none when the forwarding headers name no
// usable client) within kMaxSignInFailureAgeMillis: the last of them blocks
// that pair with 429 "Too many failed sign-in attempts. Try again in N
// seconds." until the oldest is that old.
inline constexpr std::size_t kMaxSignInFailures = 5;
// The same for the address that connected, whatever it forwards: no client
// without a remembered browser gets more guesses in that time, and clients
// behind one proxy share them.
inline constexpr std::size_t kMaxSignInFailuresPerPeer = 20;
// The same for a remembered browser, which is judged by these alone and by
// no address.
inline constexpr std::size_t kMaxSignInFailuresPerBrowser = 5;
// A failure counts this long (on the monotonic clock).
inline constexpr std::int64_t kMaxSignInFailureAgeMillis = 300'000;
// Keys held per throttle table; when full, the one whose last failure is
// oldest is forgotten to make room.
inline constexpr std::size_t kMaxThrottledAddresses = 10'000;
// A browser is recognised this long after its last sign-in (wall clock, kept
// in "browsers.json"), judged when it presents its token; after that, or while
// the clock is that far off either way, it signs in as a new one. It is not
// forgotten for that alone (kMaxRememberedBrowsers).
inline constexpr std::int64_t kMaxRememberedBrowserIdleMillis = 30LL * 24 * 60 * 60 * 1000;
// Browsers remembered at once; when a sign-in needs room, the one forgotten is
// the least recently signed in of those whose token never came back, else of
// those past kMaxRememberedBrowserIdleMillis, else of all.
inline constexpr std::size_t kMaxRememberedBrowsers = 1'000;
// A larger "browsers.json" is set aside as unreadable; a full one takes some
// 130 KiB.
inline constexpr std::int64_t kMaxBrowsersFileBytes = 1 << 20;
// A session lapses this long after the last request that renewed it (on the
// monotonic clock).
inline constexpr std::int64_t kMaxSessionIdleMillis = 43'200'000;
// Sessions held at once (SessionTable); a sign-in beyond them ends the
// session used least recently, whose next request gets 401 "Authentication
// required". Far more browsers than one service has operators.
inline constexpr std::size_t kMaxSessions = 10'000;

}  // namespace tidecaster::limits
