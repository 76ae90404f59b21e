// The libsecret keychain against the test desktop's gnome-keyring, unlocked at the start;
// each test has a desktop of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "service_test_process.hpp"
#include "shell/keychain_libsecret.hpp"
#include "test_desktop.hpp"

namespace mv {
namespace {

using namespace test;

constexpr char SERVICE[] = "com.mivora.keychain-test";
constexpr char ACCOUNT[] = "device-token";
// Both are 64 characters long and differ in every position, so a read shows clearly which write it
// came from.
const std::string TOKEN_A(64, 'a'), TOKEN_B = std::string(32, 'B') + std::string(32, '7');

TEST(TestDesktopKeychain, UnlockedKeyringStoresReadsAndRemoves) {
  MV_REQUIRE_TEST_DESKTOP();
  auto keychain = shell::make_libsecret_keychain();
  // The answer has two layers: the Result says whether the keyring could be asked, the optional
  // inside it whether an item exists. Absence is therefore a success without a value.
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
  // One removal has to be enough. Had the second write added an item beside the first, a token
  // would still turn up here.
  EXPECT_FALSE(keychain->read(SERVICE, ACCOUNT)->has_value()) << "no second copy left behind";
  EXPECT_TRUE(keychain->remove(SERVICE, ACCOUNT).ok()) << "removing nothing succeeds";

  // An item another tool stored under the same names, with a schema of its own, is ours too.
  std::string store =
      "printf 'not-a-token' | secret-tool store --label=other xdg:schema com.example.Other "
      "service " +
      std::string(SERVICE) + " account " + ACCOUNT;
  // secret-tool takes the secret from its standard input, and printf adds no line break, so the
  // stored value is exactly the text compared below. The item differs in its schema, so the lookup
  // must match on service and account alone.
  ASSERT_EQ(std::system(store.c_str()), 0);
  auto foreign = keychain->read(SERVICE, ACCOUNT);
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  EXPECT_EQ(foreign->value_or(""), "not-a-token");
}

TEST(TestDesktopKeychain, LockedKeyringRefusesInsteadOfLookingEmpty) {
  MV_REQUIRE_TEST_DESKTOP();
  auto keychain = shell::make_libsecret_keychain();
  ASSERT_TRUE(keychain->write(SERVICE, ACCOUNT, TOKEN_A).ok());
  // With --print-reply dbus-send waits for the answer, so the lock request has been handled before
  // the read below, and an error reply fails the assertion through the exit code.
  ASSERT_EQ(run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                 "array:objpath:/org/freedesktop/secrets/collection/login"},
                {}),
            0);
  auto read = keychain->read(SERVICE, ACCOUNT);
  EXPECT_FALSE(read.ok()) << "a locked item read as " << (read.ok() && *read ? **read : "none");
  // Removing an absent item succeeds in the test above, so a locked one must answer differently or
  // a caller would believe the token gone.
  EXPECT_FALSE(keychain->remove(SERVICE, ACCOUNT).ok()) << "nothing was removed";
  EXPECT_FALSE(keychain->write(SERVICE, ACCOUNT, TOKEN_B).ok());
}

}  // namespace
}  // namespace mv
