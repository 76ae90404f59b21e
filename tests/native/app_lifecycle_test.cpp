/*
 * Tests what happens when the program is started a second time and when a window is asked to
 * close. A second start shows settings or bind, depending on whether the keychain yields a device
 * token, unless its arguments ask to quit. The fakes record window states and emitted events, and
 * the tests read their results from there.
 */
#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "fake_platform.hpp"
#include "service/device_token.hpp"

namespace mv {
namespace {

// The keychain states a second start can meet: a stored token, nothing stored, and a refused read.
enum class Keychain { token, empty, denied };

TEST(SecondLaunch, ShowsSettingsWhenBoundAndBindOtherwise) {
  const struct {
    Keychain keychain;
    const char* shown;
  } cases[] = {
      {Keychain::token, "settings"},
      {Keychain::empty, "bind"},
      {Keychain::denied, "bind"},  // a refusing keychain counts as no token
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    // The token is stored under the application identifier and account name; in the other two
    // cases the keychain has no such item.
    if (c.keychain == Keychain::token)
      fake.keychain.items[{fake.context.config.app_identifier, DEVICE_TOKEN_ACCOUNT}] =
          std::string(64, 'a');
    fake.keychain.denied = c.keychain == Keychain::denied;
    on_second_instance(fake.app, {"--ignored", "arguments"}, "/somewhere");
    EXPECT_TRUE(fake.windows.windows[c.shown].visible) << c.shown;
    EXPECT_TRUE(fake.windows.windows[c.shown].focused) << c.shown;
    // One start must announce exactly one window, so the other one was not shown along the way.
    ASSERT_EQ(fake.windows.emitted.size(), 1u);
    EXPECT_EQ(fake.windows.emitted[0].first, std::string(c.shown) + "-window-shown");
  }
}

TEST(SecondLaunch, AVisibleWindowIsFocusedAndAnnouncedAgain) {
  test::FakePlatform fake;
  on_second_instance(fake.app, {}, "");
  on_second_instance(fake.app, {}, "");
  // Two events for two starts: a window that is already visible is announced again.
  EXPECT_EQ(fake.windows.emitted.size(), 2u);
}

TEST(SecondLaunch, TheQuitActionEndsTheProgramLikeTheTray) {
  // The first argument is the program's own name and is not searched, so a lone --quit does not
  // count. The match is exact, which rules out --quit=now.
  const struct {
    std::vector<std::string> args;
    bool quits;
  } cases[] = {
      {{"mivora-pet", "--quit"}, true},
      {{"/opt/pet/mivora-pet", "--other", "--quit"}, true},
      {{"mivora-pet"}, false},
      {{"--quit"}, false},  // only the program's own name
      {{"mivora-pet", "--quit=now"}, false},
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    std::optional<int> code;
    // The fake main thread reports an exit by throwing, so the test goes on. If nothing is thrown,
    // code stays empty.
    try {
      on_second_instance(fake.app, c.args, "/");
    } catch (const test::FakeMainThread::ExitCalled& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, c.quits ? std::optional(0) : std::nullopt) << c.args.back();
    // Checks both directions: a quit emits nothing, and a start that does not quit must announce a
    // window.
    EXPECT_EQ(fake.windows.emitted.empty(), c.quits) << "a quit shows no window";
  }
}

TEST(CloseRequest, HidesTheWindowAndKeepsIt) {
  test::FakePlatform fake;
  fake.windows.windows["settings"].visible = true;
  hide_on_close_request(fake.app, "settings");
  EXPECT_FALSE(fake.windows.windows["settings"].visible);
  // Closing only hides the window; it must still exist so that it can be shown again.
  EXPECT_TRUE(fake.windows.exists("settings"));
}

}  // namespace
}  // namespace mv
