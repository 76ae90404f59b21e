#pragma once
// The async runtime for tasks that wait on the network. A task never queues behind another
// while fewer than max_threads run: a thread is started for it when none is free, and a
// thread left without work for a while ends, so an idle program keeps none.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mv::shell {

class TaskPool {
 public:
  explicit TaskPool(unsigned max_threads);
  // Waits for the running tasks; queued ones are dropped. The program never gets here: it
  // ends with the pool alive.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Only when max_threads tasks are running at once does a new one wait for one of them.
  void spawn(std::function<void()> task);

 private:
  void run();

  static constexpr std::chrono::seconds IDLE_LIFETIME{30};
  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;  // started and not yet ended
  unsigned busy_ = 0;     // running a task
  bool stopping_ = false;
};

}  // namespace mv::shell
