/*
 * Turns termination signals into an ordinary call on a dedicated thread. Installing blocks the
 * signals, and the thread takes one with sigwait, runs the registered action and exits. A mutex
 * guards the action and the running flag.
 */
#include "core/signal_hook.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/console.h"

namespace tidecaster::SignalHook {
namespace {

std::mutex mutex;
std::function<void()> hook;
bool running = false;

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void receive() {
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), "tidecaster-shut");
  sigset_t set = terminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  std::function<void()> action;
  {
    std::lock_guard lock(mutex);
    // Set in the same locked step that copies the action, so once unregisterHook has returned true
    // the removed action cannot start.
    running = true;
    action = hook;
  }
  if (action) {
    try {
      action();
    } catch (const std::exception& e) {
      console::err(std::string("Shutdown failed: ") + e.what());
    } catch (...) {
      console::err("Shutdown failed");
    }
  }
  // Ends the process without running static destructors or atexit handlers, which other live
  // threads could still depend on.
  _exit(128 + signal);
}

}  // namespace

void install() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(receive).detach();
}

void registerHook(std::function<void()> action) {
  std::lock_guard lock(mutex);
  hook = std::move(action);
}

bool unregisterHook() {
  std::lock_guard lock(mutex);
  if (running) return false;
  hook = nullptr;
  return true;
}

void awaitHookExit() {
  for (;;) pause();
}

}  // namespace tidecaster::SignalHook
