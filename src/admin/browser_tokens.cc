// The table is a list in order of last sign-in with an index by digest. A
// presented token is looked up by its SHA-256 digest: timing can tell an
// attacker at most how its guess's digest compares with stored digests, which
// says nothing about any token, so no constant-time scan is needed. Making
// room walks the list, which happens only at a sign-in into a full table.
#include "admin/browser_tokens.h"

#include <algorithm>

#include "core/config_store.h"
#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/json_files.h"
#include "core/random.h"

namespace tidecaster {
namespace {

constexpr const char* kLogPrefix = "Remembered browsers: ";

bool validAt(std::int64_t lastSignInAt, std::int64_t now) {
  return lastSignInAt >= now - BrowserTokens::kMaxIdleMillis && lastSignInAt <= now + BrowserTokens::kMaxIdleMillis;
}

struct Stored {
  std::string digest;
  std::int64_t lastSignInAt;
  bool confirmed;
};

// The browsers of a file's document, in file order. Throws IoError naming
// what is wrong.
std::vector<Stored> readBrowsers(const Json& root) {
  const Json* list = root.isObject() ? root.find("browsers") : nullptr;
  if (!list || !list->isArray()) throw IoError("expected an object with a \"browsers\" array");
  std::vector<Stored> browsers;
  for (const Json& item : list->items()) {
    const Json* digest = item.isObject() ? item.find("tokenSha256") : nullptr;
    const Json* at = item.isObject() ? item.find("lastSignInAt") : nullptr;
    const Json* confirmed = item.isObject() ? item.find("confirmed") : nullptr;
    if (!digest || !digest->isString() || !isSha256Hex(digest->asString()) || !at || !at->isInteger() ||
        (confirmed && !confirmed->isBool())) {
      throw IoError("browser " + std::to_string(browsers.size() + 1) +
                    " is not a \"tokenSha256\" of 64 hex digits with an integer \"lastSignInAt\""
                    " and, if any, a boolean \"confirmed\"");
    }
    // Files written before confirmation existed held browsers of both kinds.
    browsers.push_back({digest->asString(), at->asInt(), !confirmed || confirmed->asBool()});
  }
  return browsers;
}

}  // namespace

BrowserTokens::BrowserTokens(std::filesystem::path path, std::int64_t now) : path_(std::move(path)) { load(now); }

void BrowserTokens::load(std::int64_t now) {
  // A name that cannot be followed stopped the start already (ConfigStore).
  if (!files::exists(path_)) return;
  std::vector<Stored> browsers;
  try {
    browsers = readBrowsers(JsonFiles::read(path_, kMaxFileBytes));
  } catch (const IoError& e) {
    return setAside(messageOrNull(e));
  }
  // A file edited by hand may be out of order or too long: room is made as
  // for sign-ins in that order.
  std::stable_sort(browsers.begin(), browsers.end(),
                   [](const Stored& a, const Stored& b) { return a.lastSignInAt < b.lastSignInAt; });
  std::lock_guard lock(mutex_);
  for (Stored& browser : browsers) addLocked({std::move(browser.digest), browser.lastSignInAt, browser.confirmed}, now);
}

// The first sign-in would replace the file: what it holds is kept under
// another name instead, as the webhook log does.
void BrowserTokens::setAside(const std::string& problem) {
  std::filesystem::path aside;
  try {
    aside = files::setAside(path_, ConfigStore::kUnreadableSuffix);
  } catch (const IoError& e) {
    return keepInMemoryOnly(problem + "; " + messageOrNull(e));
  }
  console::err(kLogPrefix + std::string("set aside unreadable ") + path_.string() + " as " + aside.string() + " (" +
               problem + "); browsers that signed in before sign in as new ones");
}

void BrowserTokens::keepInMemoryOnly(const std::string& reason) {
  persistent_ = false;
  console::err(kLogPrefix + std::string("cannot use ") + path_.string() + " (" + reason +
               "); browsers that sign in are remembered until the program stops");
}

std::optional<std::string> BrowserTokens::recognise(const std::vector<std::string>& tokens, std::int64_t now) {
  std::vector<std::string> digests;
  for (const std::string& token : tokens) digests.push_back(sha256Hex(token));
  std::lock_guard lock(mutex_);
  for (const std::string& digest : digests) {
    auto found = index_.find(digest);
    if (found != index_.end() && validAt(found->second->lastSignInAt, now)) return digest;
  }
  return std::nullopt;
}

void BrowserTokens::confirm(const std::vector<std::string>& tokens, std::int64_t now) {
  std::vector<std::string> digests;
  for (const std::string& token : tokens) digests.push_back(sha256Hex(token));
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& digest : digests) {
      auto found = index_.find(digest);
      if (found == index_.end() || found->second->confirmed || !validAt(found->second->lastSignInAt, now)) continue;
      found->second->confirmed = true;
      changed = true;
    }
  }
  if (changed) save();
}

std::string BrowserTokens::remember(const std::optional<std::string>& presented, std::int64_t now) {
  std::string token = random::urlSafeToken(kTokenBytes);
  {
    std::lock_guard lock(mutex_);
    bool cameBack = false;
    if (presented) {
      auto found = index_.find(*presented);
      if (found != index_.end()) {
        forgetLocked(found->second);
        cameBack = true;
      }
    }
    addLocked({sha256Hex(token), now, cameBack}, now);
  }
  save();
  return token;
}

std::size_t BrowserTokens::size() {
  std::lock_guard lock(mutex_);
  return order_.size();
}

void BrowserTokens::addLocked(Browser browser, std::int64_t now) {
  auto found = index_.find(browser.digest);
  if (found != index_.end()) {
    forgetLocked(found->second);
  } else if (order_.size() >= kMaxBrowsers) {
    makeRoomLocked(now);
  }
  order_.push_back(std::move(browser));
  index_.emplace(order_.back().digest, std::prev(order_.end()));
}

// A browser that never came back is most likely a script's, and one past its
// 30 days is not recognised now; judging expiry only here, when one must go,
// means a clock that is briefly wrong costs at most the one forgotten.
void BrowserTokens::makeRoomLocked(std::int64_t now) {
  auto victim = std::find_if(order_.begin(), order_.end(), [](const Browser& b) { return !b.confirmed; });
  if (victim == order_.end()) {
    victim = std::find_if(order_.begin(), order_.end(),
                          [now](const Browser& b) { return !validAt(b.lastSignInAt, now); });
  }
  if (victim == order_.end()) victim = order_.begin();
  forgetLocked(victim);
}

void BrowserTokens::forgetLocked(Order::iterator browser) {
  index_.erase(browser->digest);
  order_.erase(browser);
}

void BrowserTokens::save() {
  if (!persistent_) return;
  std::lock_guard writing(saveMutex_);
  Json list = Json::array();
  {
    std::lock_guard lock(mutex_);
    for (const Browser& browser : order_) {
      Json item = Json::object();
      item.append("tokenSha256", browser.digest);
      item.append("lastSignInAt", browser.lastSignInAt);
      item.append("confirmed", browser.confirmed);
      list.push(std::move(item));
    }
  }
  Json document = Json::object();
  document.append("browsers", std::move(list));
  try {
    JsonFiles::write(path_, document);
  } catch (const IoError& e) {
    console::err(kLogPrefix + std::string("unable to save ") + path_.string() + ": " + messageOrNull(e));
  }
}

}  // namespace tidecaster
