// An immutable text shared by every property map and style that holds it, so
// that handing it down the element tree costs the same however long it is.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tidecaster::svg {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  size_t size() const { return view().size(); }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  std::shared_ptr<const std::string> text_;  // null for the empty text
};

}  // namespace tidecaster::svg
