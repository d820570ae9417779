// The browsers that signed in. Each successful sign-in leaves a new random
// token in the browser (the "tdc_browser" cookie); a later sign-in that
// presents a valid one is judged by that browser's own failures and by no
// address (SignInThrottle), so that others guessing through the same proxy
// cannot lock it out. The token grants nothing else: it is no session.
//
// Only the SHA-256 of each token is kept, with the wall-clock time of the
// browser's last sign-in and whether its token ever came back, in
// "browsers.json" in the configuration directory, least recently signed in
// first:
//
//   {
//     "browsers" : [ {
//       "tokenSha256" : "<64 lowercase hex digits>",
//       "lastSignInAt" : <UTC epoch milliseconds>,
//       "confirmed" : <true once the token came back on a later request>
//     } ]
//   }
//
// ("confirmed" absent, in files written before it existed, reads as true.)
//
// A token is valid while its browser's last sign-in lies within kMaxIdleMillis
// of now either way, judged each time it is presented. Nothing is forgotten
// for its age alone, so a clock that is briefly far off forgets no browser for
// good: a browser is forgotten when it signs in again (its old token), or to
// make room for a new one once kMaxBrowsers are kept (makeRoomLocked).
//
// The file is read once, by the constructor, and replaced whole
// (JsonFiles::write) after each sign-in and when a token is first confirmed.
// Any thread: one lock guards the table, another orders the writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin/limits.h"

namespace tidecaster {

class BrowserTokens {
 public:
  // The limits of admin/limits.h under the table's names.
  static constexpr std::int64_t kMaxIdleMillis = limits::kMaxRememberedBrowserIdleMillis;
  static constexpr std::size_t kMaxBrowsers = limits::kMaxRememberedBrowsers;
  static constexpr std::int64_t kMaxFileBytes = limits::kMaxBrowsersFileBytes;
  // Random bytes per token, written as 43 URL-safe Base64 characters.
  static constexpr int kTokenBytes = 32;

  // Loads the file at path; now (wall clock) tells which browsers are
  // expired should it hold more than kMaxBrowsers. Never writes over what it
  // cannot read; each case is reported on standard error:
  // - missing: no browsers yet;
  // - anything that cannot be read as the layout above (damaged, too large,
  //   not a regular file): moved aside as the configuration directory's rule
  //   says (ConfigStore::kUnreadableSuffix), and no browsers yet;
  // - what cannot be moved aside is left alone, and browsers are remembered
  //   in memory only, until the program stops.
  // Throws IoError only for a name that cannot be followed (a dangling link),
  // which ConfigStore refuses at the start before this runs.
  BrowserTokens(std::filesystem::path path, std::int64_t now);

  // The digest of the first of tokens that is valid at now (wall clock).
  std::optional<std::string> recognise(const std::vector<std::string>& tokens, std::int64_t now);

  // For any request but a sign-in: marks each of tokens that is valid at now
  // as confirmed, its browser keeping the cookie, and saves the file when one
  // was not yet. Otherwise a SHA-256 and a look-up per token.
  void confirm(const std::vector<std::string>& tokens, std::int64_t now);

  // After a successful sign-in at now (wall clock): forgets the token the
  // browser presented (its digest, when it had a valid one), remembers a new
  // one, saves the file and returns the token. The new token is confirmed
  // when one was presented: that browser keeps its cookie. A failed save is
  // reported on standard error and the browser stays remembered in memory.
  // Throws only when the random source fails.
  std::string remember(const std::optional<std::string>& presented, std::int64_t now);

  std::size_t size();

 private:
  struct Browser {
    std::string digest;
    std::int64_t lastSignInAt;
    // Its token came back after the sign-in that gave it; a script that keeps
    // only the session cookie never confirms one.
    bool confirmed;
  };
  using Order = std::list<Browser>;

  // Constructor only.
  void load(std::int64_t now);
  // Moves a file that cannot be read aside, and reports it.
  void setAside(const std::string& problem);
  // Nothing will be written: reports why.
  void keepInMemoryOnly(const std::string& reason);
  // Adds a browser as the most recent one, making room when full. Requires mutex_.
  void addLocked(Browser browser, std::int64_t now);
  // Forgets one browser: the least recently signed in of those never
  // confirmed, else of those not valid at now, else of all. Requires mutex_.
  void makeRoomLocked(std::int64_t now);
  void forgetLocked(Order::iterator browser);
  void save();

  // Constant after construction. persistent_ is false when the file cannot
  // be used; nothing is written then.
  const std::filesystem::path path_;
  bool persistent_ = true;

  std::mutex mutex_;
  // Guarded by mutex_: least recently signed in first, one entry per digest.
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;

  // Held across taking the table's document and writing it, so that the file
  // never goes back to an older table.
  std::mutex saveMutex_;
};

}  // namespace tidecaster
