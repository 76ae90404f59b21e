// The libsecret keychain against a real gnome-keyring on a private session bus. The checks run
// in a fresh copy of this test binary, so that no session bus connection cached by another
// test stands in the way; the outer test owns the bus and the keyring and stops exactly them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service_test_process.hpp"
#include "shell/keychain_libsecret.hpp"

namespace mv {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr char CHILD_FLAG[] = "MV_KEYRING_TEST_CHILD";
constexpr char SERVICE[] = "com.mivora.keychain-test";
constexpr char ACCOUNT[] = "device-token";
const std::string TOKEN_A(64, 'a'), TOKEN_B = std::string(32, 'B') + std::string(32, '7');

bool in_child() { return std::getenv(CHILD_FLAG) != nullptr; }

// ---- checks that run inside the private session ----

TEST(LibsecretKeychainInside, UnlockedKeyringStoresReadsAndRemoves) {
  if (!in_child()) GTEST_SKIP() << "runs under LibsecretKeychain.RealKeyring";
  auto keychain = shell::make_libsecret_keychain();
  auto missing = keychain->read(SERVICE, ACCOUNT);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(keychain->write(SERVICE, ACCOUNT, TOKEN_A).ok());
  ASSERT_TRUE(keychain->write(SERVICE, ACCOUNT, TOKEN_B).ok()) << "a second write replaces";
  auto read = keychain->read(SERVICE, ACCOUNT);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or(""), TOKEN_B);
  auto other_account = keychain->read(SERVICE, "other");
  ASSERT_TRUE(other_account.ok());
  EXPECT_FALSE(other_account->has_value());

  ASSERT_TRUE(keychain->remove(SERVICE, ACCOUNT).ok());
  EXPECT_FALSE(keychain->read(SERVICE, ACCOUNT)->has_value()) << "no second copy left behind";
  EXPECT_TRUE(keychain->remove(SERVICE, ACCOUNT).ok()) << "removing nothing succeeds";

  // An item another tool stored under the same names, with a schema of its own, is ours too.
  std::string store =
      "printf 'not-a-token' | secret-tool store --label=other xdg:schema com.example.Other "
      "service " +
      std::string(SERVICE) + " account " + ACCOUNT;
  ASSERT_EQ(std::system(store.c_str()), 0);
  auto foreign = keychain->read(SERVICE, ACCOUNT);
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  EXPECT_EQ(foreign->value_or(""), "not-a-token");
  // Left in place for the locked checks.
}

TEST(LibsecretKeychainInside, LockedKeyringRefusesInsteadOfLookingEmpty) {
  if (!in_child()) GTEST_SKIP() << "runs under LibsecretKeychain.RealKeyring";
  auto keychain = shell::make_libsecret_keychain();
  auto read = keychain->read(SERVICE, ACCOUNT);
  EXPECT_FALSE(read.ok()) << "a locked item read as " << (read.ok() && *read ? **read : "none");
  EXPECT_FALSE(keychain->remove(SERVICE, ACCOUNT).ok()) << "nothing was removed";
  EXPECT_FALSE(keychain->write(SERVICE, ACCOUNT, TOKEN_A).ok());
}

// ---- the private session ----

class LibsecretKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (in_child()) GTEST_SKIP() << "the outer test";
    for (const char* tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"})
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string tmpl = (fs::temp_directory_path() / "mvkeyring-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* d : {"home", "run", "data", "cache", "config"})
      fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // No service directories: nothing gets activated behind our back, and an unlock prompt
    // fails at once as a dismissed one would.
    std::ofstream(root_ / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:dir=" << (root_ / "run").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    env_ = {{"HOME", (root_ / "home").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"NO_AT_BRIDGE", "1"}};

    Child bus = spawn({"dbus-daemon", "--nofork", "--config-file=" + (root_ / "bus.conf").string(),
                       "--print-address=1"},
                      env_, nullptr, true);
    ASSERT_GT(bus.pid, 0);
    bus_pid_ = bus.pid;
    std::string address = read_line(bus.out);
    close(bus.out);
    ASSERT_FALSE(address.empty()) << "the bus printed no address";
    env_["DBUS_SESSION_BUS_ADDRESS"] = address;

    const std::string password = "test-password";
    Child keyring =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env_,
              &password, false);
    ASSERT_GT(keyring.pid, 0);
    keyring_pid_ = keyring.pid;
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      ready = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                   "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping"},
                  env_) == 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << "the keyring did not come up";
  }

  void TearDown() override {
    stop(keyring_pid_);
    stop(bus_pid_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The checks of one inner test, run in a fresh copy of this binary; empty when they passed.
  std::string run_inside(const std::string& test) {
    Env env = env_;
    env[CHILD_FLAG] = "1";
    auto [code, output] = run_capturing({fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=LibsecretKeychainInside." + test},
                                        env);
    // A filter that matches nothing also exits with 0.
    if (code == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos) return "";
    return output.empty() ? "no output" : output;
  }

  int lock_login() {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                "array:objpath:/org/freedesktop/secrets/collection/login"},
               env_);
  }

  fs::path root_;
  Env env_;
  pid_t bus_pid_ = -1, keyring_pid_ = -1;
};

TEST_F(LibsecretKeychain, RealKeyring) {
  EXPECT_EQ(run_inside("UnlockedKeyringStoresReadsAndRemoves"), "");
  ASSERT_EQ(lock_login(), 0);
  EXPECT_EQ(run_inside("LockedKeyringRefusesInsteadOfLookingEmpty"), "");
}

}  // namespace
}  // namespace mv
