/*
 * Sends each line to a standard stream or, while capturing is set, to a string in memory; one
 * mutex guards the flag, both strings and the printing.
 */
#include "core/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tidecaster::console {
namespace {

std::mutex mutex;
bool capturing = false;
std::string capturedOut;
std::string capturedErr;

void write(FILE* stream, std::string& captured, std::string_view line) {
  // Held until the flush, so lines from two threads cannot mix.
  std::lock_guard lock(mutex);
  if (capturing) {
    captured.append(line);
    captured.push_back('\n');
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void out(std::string_view line) { write(stdout, capturedOut, line); }
void err(std::string_view line) { write(stderr, capturedErr, line); }

Capture::Capture() {
  std::lock_guard lock(mutex);
  capturing = true;
  capturedOut.clear();
  capturedErr.clear();
}

Capture::~Capture() {
  std::lock_guard lock(mutex);
  // The captured text stays in place; the next Capture clears it.
  capturing = false;
}

std::string Capture::outText() const {
  std::lock_guard lock(mutex);
  return capturedOut;
}

std::string Capture::errText() const {
  std::lock_guard lock(mutex);
  return capturedErr;
}

}  // namespace tidecaster::console
