#include "shell/task_pool.hpp"

#include <thread>

namespace mv::shell {

TaskPool::TaskPool(unsigned max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  ready_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own; start one when there are too few.
  if (queue_.size() > threads_ - busy_ && threads_ < max_threads_) {
    std::thread(&TaskPool::run, this).detach();
    ++threads_;
  }
  ready_.notify_one();
}

void TaskPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool woken =
        ready_.wait_for(lock, IDLE_LIFETIME, [this] { return stopping_ || !queue_.empty(); });
    if (!woken || stopping_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the pool is told the task ended
    lock.lock();
    --busy_;
  }
  --threads_;
  ended_.notify_all();
}

}  // namespace mv::shell
