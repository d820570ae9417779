// The table is a list in order of last sign-in with an index by digest. A
// presented token is looked up by its SHA-256 digest: timing can tell an
// attacker at most how its guess's digest compares with stored digests, which
// says nothing about any token, so no constant-time scan is needed.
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

// The browsers of a file's document, in file order. Throws IoError naming
// what is wrong.
std::vector<std::pair<std::string, std::int64_t>> readBrowsers(const Json& root) {
  const Json* list = root.isObject() ? root.find("browsers") : nullptr;
  if (!list || !list->isArray()) throw IoError("expected an object with a \"browsers\" array");
  std::vector<std::pair<std::string, std::int64_t>> browsers;
  for (const Json& item : list->items()) {
    const Json* digest = item.isObject() ? item.find("tokenSha256") : nullptr;
    const Json* at = item.isObject() ? item.find("lastSignInAt") : nullptr;
    if (!digest || !digest->isString() || !isSha256Hex(digest->asString()) || !at || !at->isInteger()) {
      throw IoError("browser " + std::to_string(browsers.size() + 1) +
                    " is not a \"tokenSha256\" of 64 hex digits with an integer \"lastSignInAt\"");
    }
    browsers.emplace_back(digest->asString(), at->asInt());
  }
  return browsers;
}

}  // namespace

BrowserTokens::BrowserTokens(std::filesystem::path path, std::int64_t now) : path_(std::move(path)) { load(now); }

void BrowserTokens::load(std::int64_t now) {
  // A name that cannot be followed stopped the start already (ConfigStore).
  if (!files::exists(path_)) return;
  std::vector<std::pair<std::string, std::int64_t>> browsers;
  try {
    browsers = readBrowsers(JsonFiles::read(path_, kMaxFileBytes));
  } catch (const IoError& e) {
    return setAside(messageOrNull(e));
  }
  // A file edited by hand may be out of order; the newest kMaxBrowsers stay.
  std::stable_sort(browsers.begin(), browsers.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::lock_guard lock(mutex_);
  for (auto& [digest, at] : browsers) addLocked(std::move(digest), at);
  pruneLocked(now);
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
    if (found == index_.end()) continue;
    if (validAt(found->second->lastSignInAt, now)) return digest;
    order_.erase(found->second);
    index_.erase(found);
  }
  return std::nullopt;
}

std::string BrowserTokens::remember(const std::optional<std::string>& presented, std::int64_t now) {
  std::string token = random::urlSafeToken(kTokenBytes);
  {
    std::lock_guard lock(mutex_);
    if (presented) {
      auto found = index_.find(*presented);
      if (found != index_.end()) {
        order_.erase(found->second);
        index_.erase(found);
      }
    }
    pruneLocked(now);
    addLocked(sha256Hex(token), now);
  }
  save();
  return token;
}

std::size_t BrowserTokens::size() {
  std::lock_guard lock(mutex_);
  return order_.size();
}

void BrowserTokens::addLocked(std::string digest, std::int64_t lastSignInAt) {
  auto found = index_.find(digest);
  if (found != index_.end()) {
    order_.erase(found->second);
    index_.erase(found);
  } else if (order_.size() >= kMaxBrowsers) {
    index_.erase(order_.front().digest);
    order_.pop_front();
  }
  order_.push_back({digest, lastSignInAt});
  index_.emplace(std::move(digest), std::prev(order_.end()));
}

void BrowserTokens::pruneLocked(std::int64_t now) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (validAt(it->lastSignInAt, now)) {
      ++it;
    } else {
      index_.erase(it->digest);
      it = order_.erase(it);
    }
  }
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
