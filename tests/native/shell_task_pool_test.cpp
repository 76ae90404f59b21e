// The async runtime: slow tasks never hold up a new one until the upper bound is reached, and
// the pool's end waits for what runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/task_pool.hpp"

namespace mv {
namespace {

// Holds every task that waits on it until opened.
class Gate {
 public:
  // Counts the caller in before it blocks, so a test can tell that a task really runs and not just
  // that it was spawned. Both sides share one condition variable, hence notify_all and a predicate
  // on each wait.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Gives up with false after ten seconds, so a pool that starts too few tasks fails the test
  // instead of hanging it.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts arrivals and is never lowered, not even once the gate opens.
  int waiting_ = 0;
  bool open_ = false;
};

TEST(TaskPool, ANewTaskStartsWhileOthersHangUpToTheBound) {
  Gate gate;
  std::promise<void> ran;
  {
    shell::TaskPool pool(16);
    for (int i = 0; i < 15; ++i) pool.spawn([&] { gate.wait(); });
    ASSERT_TRUE(gate.wait_for_waiting(15));
    pool.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the sixteenth task waited behind fifteen silent ones";
    // Must come before the scope closes: the pool's end waits for its running tasks, and fifteen
    // of them sit at the gate.
    gate.open();
  }
}

TEST(TaskPool, BeyondTheBoundATaskWaitsForAFreeThread) {
  Gate gate;
  std::atomic<bool> third{false};
  shell::TaskPool pool(2);
  pool.spawn([&] { gate.wait(); });
  pool.spawn([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(2));
  std::promise<void> ran;
  pool.spawn([&] {
    third = true;
    ran.set_value();
  });
  // Absence can't be waited for, so a third task that wrongly starts gets 200 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(third) << "only two run at once";
  gate.open();
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, EndingWaitsForRunningTasksAndDropsQueuedOnes) {
  std::atomic<int> finished{0}, started{0};
  Gate gate;
  std::thread opener;
  {
    shell::TaskPool pool(1);
    pool.spawn([&] {
      ++started;
      gate.wait();
      ++finished;
    });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    // The only thread is held at the gate, so this task can do no more than queue.
    pool.spawn([&] { ++started; });
    // The gate opens from another thread because this one blocks in the pool's destructor; the
    // delay lets that destructor begin while the first task still runs.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(finished, 1) << "the running task ended before the pool did";
  EXPECT_EQ(started, 1) << "the queued task was dropped";
}

}  // namespace
}  // namespace mv
