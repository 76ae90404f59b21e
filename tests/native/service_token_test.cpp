/*
 * Drives the token_set, token_get and token_clear commands through test::call_command, and calls
 * read_device_token directly for the error mapping. The tests seed the fake keychain's items
 * before a command and inspect them after it, so the reply and its effect on storage are checked
 * separately. Setting denied makes the fake refuse from then on, which is why it comes last in a
 * test.
 */
#include <gtest/gtest.h>

#include "app_command_call.hpp"
#include "service/device_token.hpp"

namespace mv {
namespace {

// 64 digits in both cases, so a token folded to one case before storing would no longer compare
// equal.
const std::string HEX64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789AbCdEf";

// The service and account pair the commands are expected to use. Items seeded under another key
// would look absent to them.
std::pair<std::string, std::string> token_key(test::FakePlatform& fake) {
  return {fake.context.config.app_identifier, "device-token"};
}

TEST(DeviceToken, SetAcceptsOnlySixtyFourHexDigitsAndStoresThemAsGiven) {
  struct Case {
    const char* what;
    std::string token;
    bool ok;
  };
  // The non-ASCII case is 62 letters and a two-byte character: 64 bytes, so a length check alone
  // would let it through.
  const Case cases[] = {
      {"mixed case", HEX64, true},
      {"upper case", std::string(64, 'F'), true},
      {"63 digits", std::string(63, 'a'), false},
      {"65 digits", std::string(65, 'a'), false},
      {"a g", std::string(63, 'a') + "g", false},
      {"a non-ASCII character in 64 bytes", std::string(62, 'a') + "\u00E9", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    // An earlier value makes a refused call that wrote or removed something visible.
    fake.keychain.items[token_key(fake)] = "old";
    auto reply = test::call_command(fake, "token_set", {{"token", c.token}});
    EXPECT_EQ(reply.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(reply.value, nullptr);
      EXPECT_EQ(fake.keychain.items[token_key(fake)], c.token) << c.what;
    } else {
      EXPECT_EQ(reply.value, "令牌格式不对") << c.what;
      EXPECT_EQ(fake.keychain.items[token_key(fake)], "old") << c.what << ": nothing touched";
    }
  }
}

TEST(DeviceToken, GetAnswersTheStoredTextNullOrTheRefusal) {
  test::FakePlatform fake;
  EXPECT_EQ(test::call_command(fake, "token_get").value, nullptr);

  // Another program's item under the same name is handed back unchecked.
  fake.keychain.items[token_key(fake)] = "not a token";
  auto stored = test::call_command(fake, "token_get");
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.value, "not a token");

  // Bytes that are not text would otherwise break the reply's JSON.
  fake.keychain.items[token_key(fake)] = "ab\xFF";
  EXPECT_EQ(test::call_command(fake, "token_get").value, "ab\uFFFD");

  // The item is still stored, so the refusal must reach the caller and not be taken for an empty
  // keychain.
  fake.keychain.denied = true;
  auto refused = test::call_command(fake, "token_get");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "KEYCHAIN_DENIED");
}

TEST(DeviceToken, ReadMapsEveryKeychainFailureToDenied) {
  // Fails with a system message that is not the app's own code, to show that read_device_token
  // replaces the text and does not pass it on.
  struct RefusingKeychain : test::FakeKeychain {
    Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
      return fail("The name org.freedesktop.secrets was not provided");
    }
  } keychain;
  test::FakePlatform fake;
  // The values are matched by position: the failing keychain takes the place of the fake one and
  // the rest stays as in fake.
  shell::Platform patched{fake.windows, fake.main, fake.tasks, keychain,     fake.autostart,
                          fake.links,   fake.tray, fake.https, fake.desktop, fake.platform.dirs};
  App app{patched, fake.context, fake.app.state};
  auto token = read_device_token(app);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "KEYCHAIN_DENIED");
}

TEST(DeviceToken, ClearRemovesTheItemAndToleratesItsAbsence) {
  test::FakePlatform fake;
  fake.keychain.items[token_key(fake)] = HEX64;
  // Same account name under another application, so a removal that ignored the service would take
  // this one too.
  fake.keychain.items[{"other.app", "device-token"}] = HEX64;
  EXPECT_TRUE(test::call_command(fake, "token_clear").ok);
  // Looked up with count because operator[] would insert an empty item and spoil the size check
  // that follows.
  EXPECT_EQ(fake.keychain.items.count(token_key(fake)), 0u);
  EXPECT_EQ(fake.keychain.items.size(), 1u) << "other programs' items stay";
  auto again = test::call_command(fake, "token_clear");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.value, nullptr);

  fake.keychain.denied = true;
  auto locked = test::call_command(fake, "token_clear");
  EXPECT_FALSE(locked.ok) << "a locked keyring must not look like a cleared token";
}

}  // namespace
}  // namespace mv
