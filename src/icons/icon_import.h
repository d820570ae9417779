// One icon import: the state that an import keeps while it tries the
// candidates of a feed's pages, and the test that ends a page download once
// its head has arrived.
#pragma once

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uri.h"
#include "icons/feed_icons.h"
#include "icons/icon_discovery.h"

namespace tidecaster {

// Used only on the worker thread that runs the import, and dropped at its end.
class FeedIcons::Attempt {
 public:
  // feedAddress: the one local target its downloads may reach (see
  // FeedIcons::iconRequest).
  Attempt(const FeedIcons& owner, std::string feedUrl, std::optional<IpEndpoint> feedAddress,
          std::stop_token stop);

  // Downloads (unless inline), decodes and writes the candidate as the
  // feed's icon. False, with a note, when any of that fails; false without a
  // note for an address already tried. Throws only InterruptedError.
  bool tryCandidate(const IconDiscovery::Candidate& candidate);

  void note(std::string text) { notes_.push_back(std::move(text)); }
  // The note label + ": " + the failure's text; remembers a refused local target.
  void noteFailure(const std::string& label, const std::exception& failure);
  const std::vector<std::string>& notes() const { return notes_; }
  // A download met a local address that the request might not reach.
  bool refusedLocalTarget() const { return refusedLocalTarget_; }
  const std::string& feedUrl() const { return feedUrl_; }
  const std::optional<IpEndpoint>& feedAddress() const { return feedAddress_; }
  const std::stop_token& stop() const { return stop_; }
  // Throws InterruptedError once a stop is requested.
  void checkStop() const;

 private:
  // Adds the address to the tried ones (compared by value); false when it
  // was there already.
  bool markTried(const Uri& uri);

  const FeedIcons& owner_;
  const std::string feedUrl_;
  const std::optional<IpEndpoint> feedAddress_;
  const std::stop_token stop_;
  // Tried addresses grouped by a key that equal addresses share.
  std::unordered_map<std::string, std::vector<Uri>> triedUris_;
  std::vector<std::string> notes_;
  bool refusedLocalTarget_ = false;
  int downloads_ = 0;
};

// Watches the chunks of a page download for "</head" or "<body" in any letter
// case, also when a marker is split between two chunks.
class HeadEndWatch {
 public:
  // Whether a marker has shown up in this chunk or across its start.
  bool add(std::string_view chunk);

 private:
  std::string tail_;  // the last 6 characters seen
};

}  // namespace tidecaster
