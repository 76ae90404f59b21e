// The one-instance channel inside one test process: a second claim on the same folder hands
// its arguments over, also while a silent client holds a connection open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "shell/single_instance.hpp"
#include "shell/unix_socket.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, ASilentClientDoesNotBlockLaterLaunches) {
  std::string tmpl = (fs::temp_directory_path() / "mvsingle-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> handed;
  auto primary = shell::claim_single_instance(dir, "pet.test", {}, [&](auto args, std::string) {
    std::lock_guard lock(mutex);
    handed.push_back(std::move(args));
    arrived.notify_all();
  });
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_EQ(*primary, shell::InstanceRole::primary);

  // Connects and then says nothing, for longer than any hand-over may take.
  int silent = shell::connect_unix(dir / "pet.test.sock");
  ASSERT_GE(silent, 0);
  int trickle = shell::connect_unix(dir / "pet.test.sock");
  ASSERT_GE(trickle, 0);
  shell::write_all(trickle, "{\"args\":");  // a line that is never finished

  for (const char* arg : {"--first", "--second"}) {
    auto later = shell::claim_single_instance(dir, "pet.test", {"pet", arg}, nullptr);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(*later, shell::InstanceRole::handed_over);
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(15), [&] { return handed.size() == 2; }))
      << "the running instance never heard of the later launches";
  if (handed.size() == 2) {
    EXPECT_EQ(handed[0], (std::vector<std::string>{"pet", "--first"}));
    EXPECT_EQ(handed[1], (std::vector<std::string>{"pet", "--second"}));
  }
  lock.unlock();
  ::close(silent);
  ::close(trickle);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace mv
