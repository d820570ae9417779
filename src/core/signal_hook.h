// The process shutdown hook: hang-up, interrupt and terminate are received on
// one thread, which runs the registered action and then ends the process
// with status 128 + the signal number.
#pragma once

#include <functional>

namespace tidecaster::SignalHook {

// Blocks the three signals (and ignores SIGPIPE) for this thread and every
// thread started later, and starts the receiving thread. Call first in main,
// before any other thread exists. Until an action is registered, a signal
// ends the process at once.
void install();

// The action to run before the process ends on a signal.
void registerHook(std::function<void()> action);

// Removes the action. Returns false when it is already running: the process
// is shutting down and will end with the signal's status.
bool unregisterHook();

// Blocks forever; for a thread that must leave the end of the process to a
// running hook.
[[noreturn]] void awaitHookExit();

}  // namespace tidecaster::SignalHook
