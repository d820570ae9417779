/*
 * Runs a program as a child process, collects its two output streams and reports how it ended. The
 * constructor forks and gives the read end of each pipe to a thread in pump(), which appends to
 * out_ or err_ under mutex_ until the stream ends. status_ stays negative until waitForOutput() or
 * wait() reaps the child, then keeps the exit status for later calls. Free functions run a program
 * to its end, filter its error text and pick a port to listen on.
 */
#include "testing/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace tidecaster::testing {

std::string programPath() {
  const char* path = std::getenv("TIDECASTER_BINARY");
  if (!path) throw std::runtime_error("TIDECASTER_BINARY is not set");
  return path;
}

Process::Process(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  std::string program = programPath();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // execv() wants pointers to writable characters, so the arguments are copied. The copies must
  // not move or change size once argv points into them.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  // The argument list is built before fork() because another thread may hold the allocator's lock
  // at that moment, and the child would then hang on its first allocation.
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // _exit() leaves out the exit handlers and buffered output inherited from the test runner; 127
    // is also the shell's status for a command it cannot find.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // The test runner may block signals; the program must see them as usual.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent gives up its write ends, or read() in pump() would not see the end of the stream
  // after the child is gone.
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::thread([this, fd = outPipe[0]] { pump(fd, out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { pump(fd, err_); });
}

Process::~Process() {
  // A child not yet reaped still owns its pid, so the signal cannot hit a stranger. Killing comes
  // before the joins because the readers wait for the write ends to close.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Process::pump(int fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    // Locked after read() returns, so a silent child does not block out() and err().
    std::lock_guard lock(mutex_);
    sink.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (out_.find(text) != std::string::npos) return true;
    }
    if (status_ < 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // An exit with code 3 gives 3, an end by SIGKILL (9) gives 137. Storing it matters, as a
        // child can be reaped just once.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status_ >= 0) {
    // Joining the readers first makes out() and err() complete once a status is returned.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }
  return status_;
}

void Process::signal(int number) { kill(pid_, number); }

std::string Process::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

Outcome runProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  Process process(args, cwd);
  int status = process.wait();
  return {status, process.out(), process.err()};
}

std::string withoutIconLines(const std::string& err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // The line keeps its newline; a last line without one ends at the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + start, end - start);
    if (!line.starts_with("Unable to import feed icon (")) kept += line;
    start = end;
  }
  return kept;
}

namespace {

// The first port the kernel hands out to outgoing connections.
int firstEphemeralPort() {
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  return low;
}

bool bindsOnLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

}  // namespace

// Below the ephemeral range: a port taken from inside it can be handed to some
// test's outgoing connection before the program under test binds it.
int freePort() {
  thread_local std::mt19937 random(std::random_device{}());
  // With a range starting at 20000 the highest candidate is 19999; with one starting at 40000 it
  // is 32767.
  const int high = std::min(firstEphemeralPort(), 32768) - 1;
  std::uniform_int_distribution<int> pick(10000, high);
  for (int tries = 0; tries < 1000; ++tries) {
    int port = pick(random);
    if (bindsOnLoopback(port)) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace tidecaster::testing
