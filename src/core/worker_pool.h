// A small pool of worker threads over an unbounded first-in-first-out task
// queue. A thread starts with each task handed over until the pool has its
// maximum; threads live until the pool stops. Stopping drops the queued tasks
// and requests a stop from the running ones through their stop token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tidecaster {

class WorkerPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // Thread names are namePrefix + a number, at most 15 characters.
  WorkerPool(std::size_t maxThreads, std::string namePrefix);
  // Stops the pool and waits for its threads, however long they take.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. Returns false once the pool has stopped; throws
  // StateError when no thread can be started to run it.
  bool submit(Task task);
  // Drops the queued tasks and requests a stop from every thread; later
  // submissions are refused.
  void stop();
  // Waits until every thread has ended; false when the timeout passes first.
  bool awaitEnd(std::chrono::milliseconds timeout);

 private:
  void run(std::stop_token stop, const std::string& name) noexcept;

  const std::size_t maxThreads_;
  const std::string namePrefix_;
  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::condition_variable ended_;
  std::deque<Task> queue_;
  bool stopped_ = false;
  std::size_t running_ = 0;  // threads started and not yet ended
  std::vector<std::jthread> threads_;
};

}  // namespace tidecaster
