// The operator's configuration: feeds, webhook endpoints and the optional
// public URL. An immutable value; parse() holds every validation rule and
// toJson() is the only way back to a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tidecaster {

class AppConfig {
 public:
  struct Feed {
    std::string url;
    std::string name;
    int intervalSeconds = 900;
    bool enabled = true;
    friend bool operator==(const Feed&, const Feed&) = default;
  };

  struct Webhook {
    std::string url;
    bool enabled = true;
    // Absent: every feed, including feeds added later. Empty: no feed.
    std::optional<std::vector<std::string>> feedUrls;

    bool receives(std::string_view feedUrl) const;
    friend bool operator==(const Webhook&, const Webhook&) = default;
  };

  AppConfig() = default;
  AppConfig(std::vector<Feed> feeds, std::vector<Webhook> webhooks, std::string publicUrl);

  const std::vector<Feed>& feeds() const { return feeds_; }
  const std::vector<Webhook>& webhooks() const { return webhooks_; }
  // Empty when unset, otherwise an absolute http(s) URL ending with "/".
  const std::string& publicUrl() const { return publicUrl_; }

  // Throws ArgumentError with the first rule the document breaks.
  static AppConfig parse(const Json& document);
  static AppConfig empty() { return AppConfig(); }
  Json toJson() const;
  AppConfig withPublicUrl(std::string url) const;

  // The trimmed text when it is an acceptable feed or webhook URL.
  static std::string validateUrl(std::string_view text);
  // "" for a blank text, else the normalised public URL.
  static std::string validatePublicUrl(std::string_view text);

  friend bool operator==(const AppConfig&, const AppConfig&) = default;

 private:
  std::vector<Feed> feeds_;
  std::vector<Webhook> webhooks_;
  std::string publicUrl_;
};

}  // namespace tidecaster
