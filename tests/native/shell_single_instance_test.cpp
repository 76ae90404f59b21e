// The one-instance channel inside one test process: a second claim on the same folder hands
// its arguments over, also while silent clients hold connections open, and a quit request
// reaches a running instance without ever becoming one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/single_instance.hpp"
#include "temp_folder.hpp"
#include "shell/unix_socket.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

// What the running instance was handed. Shared with its listener, which outlives the test.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> handed;

  shell::SecondInstanceCallback callback(const std::shared_ptr<Inbox>& self) {
    return [self](std::vector<std::string> args, std::string) {
      std::lock_guard lock(self->mutex);
      self->handed.push_back(std::move(args));
      self->arrived.notify_all();
    };
  }
  // Served one after another, silent clients would hold the launches up for a minute and more;
  // side by side they cost one time limit (2 s) at most.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(8), [&] { return handed.size() >= count; });
    return handed;
  }
};

TEST(SingleInstance, SilentClientsDoNotHoldUpLaterLaunches) {
  test::TempFolder folder{"mvsingle"};
  const fs::path& dir = folder.path;
  auto inbox = std::make_shared<Inbox>();
  auto primary = shell::claim_single_instance(dir, "pet.test", {}, inbox->callback(inbox));
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_EQ(*primary, shell::InstanceRole::primary);

  // They connect and then say nothing, for longer than any hand-over may take; more of them
  // than the running instance keeps waiting at once.
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(shell::connect_unix(dir / "pet.test.sock"));
    ASSERT_GE(silent.back(), 0);
  }
  int trickle = shell::connect_unix(dir / "pet.test.sock");
  ASSERT_GE(trickle, 0);
  shell::write_all(trickle, "{\"args\":");  // a line that is never finished

  for (const char* arg : {"--first", "--second"}) {
    auto later = shell::claim_single_instance(dir, "pet.test", {"pet", arg}, nullptr);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(*later, shell::InstanceRole::handed_over);
  }
  EXPECT_EQ(inbox->wait_for(2), (std::vector<std::vector<std::string>>{{"pet", "--first"},
                                                                       {"pet", "--second"}}))
      << "the later launches waited for the silent clients";
  for (int fd : silent) ::close(fd);
  ::close(trickle);
}

TEST(SingleInstance, AQuitRequestReachesARunningInstanceAndStartsNone) {
  test::TempFolder folder{"mvsingle"};
  const fs::path& dir = folder.path;
  auto none = shell::hand_over_if_running(dir, "pet.test", {"pet", "--quit"});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);

  // Asking left no lock behind: this claim is the one instance.
  auto inbox = std::make_shared<Inbox>();
  auto primary = shell::claim_single_instance(dir, "pet.test", {}, inbox->callback(inbox));
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_EQ(*primary, shell::InstanceRole::primary);

  auto running = shell::hand_over_if_running(dir, "pet.test", {"pet", "--quit"});
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_TRUE(*running);
  EXPECT_EQ(inbox->wait_for(1), (std::vector<std::vector<std::string>>{{"pet", "--quit"}}));
}

}  // namespace
}  // namespace mv
