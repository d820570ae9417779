// Scanner for SVG path data and number lists: command letters, numbers and arc
// flags, separated by any run of white space and commas. A failed read returns
// none and leaves its reason in error(); callers stop at the first failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidecaster::svg {

class PathTokenizer {
 public:
  explicit PathTokenizer(std::string_view text) : text_(text) {}

  // Moves past white space (the wide Unicode set) and commas.
  void skip();
  // True when a token follows.
  bool hasMore();
  // True when the next token is one of the twenty path command letters.
  bool atCommand();
  // Reads the command letter that atCommand saw.
  char command();
  // Reads "0" or "1"; anything else is "Invalid arc flag".
  std::optional<bool> flag();
  // Reads a number: "Expected a number" without digits, "Invalid number" when
  // it is not finite or holds digits of another script.
  std::optional<double> number();

  // The reason of the last failed read.
  const std::string& error() const { return error_; }
  size_t position() const { return position_; }

 private:
  size_t skipDigits(size_t pos, bool& foreign) const;
  std::nullopt_t fail(const char* message);

  std::string_view text_;
  size_t position_ = 0;
  std::string error_;
};

}  // namespace tidecaster::svg
