// The one console writer: whole lines, one at a time, flushed at once.
#pragma once

#include <string_view>

namespace tidecaster::console {

// Writes text plus a line feed on standard output.
void out(std::string_view line);
// Writes text plus a line feed on standard error.
void err(std::string_view line);

// Tests capture the lines instead of printing them. Not for production use.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Everything written so far, each line ended by a line feed.
  std::string outText() const;
  std::string errText() const;
};

}  // namespace tidecaster::console
