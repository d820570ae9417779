#include "core/worker_pool.h"

#include <pthread.h>

#include <system_error>

#include "core/error.h"

namespace tidecaster {

WorkerPool::WorkerPool(std::size_t maxThreads, std::string namePrefix)
    : maxThreads_(maxThreads), namePrefix_(std::move(namePrefix)) {
  threads_.reserve(maxThreads_);
}

WorkerPool::~WorkerPool() {
  stop();
  // The threads use this object's members: they must end before it goes.
  for (std::jthread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool WorkerPool::submit(Task task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(std::move(task));
  if (threads_.size() < maxThreads_) {
    std::string name = namePrefix_ + std::to_string(threads_.size() + 1);
    try {
      threads_.emplace_back([this, name](std::stop_token stop) { run(stop, name); });
      ++running_;
    } catch (const std::system_error& e) {
      // A thread already running takes the task; without one it cannot run.
      if (threads_.empty()) {
        queue_.pop_back();
        throw StateError(std::string("Unable to start a worker thread: ") + e.what());
      }
    }
  }
  queued_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  queue_.clear();
  for (std::jthread& thread : threads_) thread.request_stop();
  queued_.notify_all();
}

bool WorkerPool::awaitEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void WorkerPool::run(std::stop_token stop, const std::string& name) noexcept {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    Task task;
    try {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [this] { return !queue_.empty() || stopped_; }) || stopped_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    } catch (...) {
      break;  // the lock failed: nothing sensible is left to do on this thread
    }
    try {
      task(stop);
    } catch (...) {
      // Tasks handle their own failures; this keeps the thread alive.
    }
  }
  std::lock_guard lock(mutex_);
  --running_;
  ended_.notify_all();
}

}  // namespace tidecaster
