#pragma once
// The async runtime: a small fixed pool of worker threads for tasks that wait on the network.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mv::shell {

class TaskPool {
 public:
  explicit TaskPool(unsigned workers);
  // Waits for the running tasks; queued ones are dropped. The program never gets here: it
  // ends with the pool alive.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace mv::shell
