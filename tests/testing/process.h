// The real program started as a child process for end-to-end tests, with its
// standard output and error captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidecaster::testing {

// The program under test (the build passes its path in TIDECASTER_BINARY).
std::string programPath();

class Process {
 public:
  // Starts program with args in directory cwd.
  Process(const std::vector<std::string>& args, const std::filesystem::path& cwd);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output holds text; false after the timeout.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit status (128 + n after signal n); -1 after the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(40));
  void signal(int number);
  pid_t pid() const { return pid_; }

  std::string out();
  std::string err();

 private:
  void pump(int fd, std::string& sink);

  pid_t pid_ = -1;
  int status_ = -1;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  std::thread outReader_;
  std::thread errReader_;
};

// Runs the program to its end and returns {status, stdout, stderr}.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};
Outcome runProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Standard error without the lines of icon imports, which run in the
// background and report whenever they end.
std::string withoutIconLines(const std::string& err);

// A TCP port on 127.0.0.1 that was free a moment ago, from below the range
// of ports the kernel gives outgoing connections. Any thread.
int freePort();

}  // namespace tidecaster::testing
