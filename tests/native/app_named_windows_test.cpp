/*
 * Tests the commands that open and close the bind and settings windows, partly through the
 * dispatcher and partly by calling show_named_window directly. Opening runs show, focus and then
 * an event to the pages, in that order; closing only hides. The fake window system logs its calls,
 * keeps emitted events apart, and can be told to fail at a named step, which is how order and
 * stopping points are checked.
 */
#include <gtest/gtest.h>

#include "app/named_windows.hpp"
#include "app_command_call.hpp"

namespace mv {
namespace {

using test::call_command;
using test::FakePlatform;

using Calls = std::vector<std::string>;

TEST(NamedWindows, OnlyBindAndSettingsAreReachable) {
  // Labels are compared exactly, so other capitals or a trailing blank are unknown too. The pet
  // and visitor windows exist in the program but cannot be reached this way.
  for (const char* label : {"pet", "visitor", "Bind", "SETTINGS", "settings ", ""}) {
    FakePlatform fake;
    auto opened = call_command(fake, "open_window", {{"label", label}});
    EXPECT_FALSE(opened.ok) << label;
    EXPECT_EQ(opened.value, "未知窗口") << label;
    auto closed = call_command(fake, "close_window", {{"label", label}});
    EXPECT_EQ(closed.value, "未知窗口") << label;
    // The label is checked before the window system is touched, so neither command leaves a call
    // or an event behind.
    EXPECT_TRUE(fake.windows.calls.empty()) << label;
    EXPECT_TRUE(fake.windows.emitted.empty()) << label;
    EXPECT_TRUE(fake.windows.windows["pet"].visible) << label;
  }
}

TEST(NamedWindows, OpenShowsFocusesThenAnnouncesEveryTime) {
  FakePlatform fake;
  for (int round = 0; round < 2;
       ++round) {  // an already visible window is raised and announced again
    auto reply = call_command(fake, "open_window", {{"label", "settings"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_TRUE(reply.value.is_null());
  }
  // Calls from both rounds are listed: the second round shows and focuses again instead of
  // skipping a visible window.
  EXPECT_EQ(fake.windows.calls,
            (Calls{"show settings", "focus settings", "show settings", "focus settings"}));
  ASSERT_EQ(fake.windows.emitted.size(), 2u);
  for (const auto& [event, payload] : fake.windows.emitted) {
    EXPECT_EQ(event, "settings-window-shown");
    EXPECT_TRUE(payload.is_null());
  }
  EXPECT_TRUE(fake.windows.windows["settings"].visible);
  EXPECT_TRUE(fake.windows.windows["settings"].focused);
  // Opening one named window must leave the other hidden.
  EXPECT_FALSE(fake.windows.windows["bind"].visible);
}

TEST(NamedWindows, ShowStopsAtTheFirstFailedStep) {
  struct Case {
    const char* failing;
    bool ok;
    const char* error;
    Calls calls;
    bool announced;
  };
  // A failed show prevents the focus, and a failed focus prevents the event, though the window has
  // been shown by then. A failing emit comes last and still counts as success.
  const Case cases[] = {
      {"show bind", false, "show bind failed", {"show bind"}, false},
      {"focus bind", false, "focus bind failed", {"show bind", "focus bind"}, false},
      {"emit",
       true,
       "",
       {"show bind", "focus bind"},
       false},  // a lost event is not the caller's failure
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    // The text must equal the fake's name for the step, such as "focus bind", for that step alone
    // to fail.
    fake.windows.failing.insert(c.failing);
    auto status = show_named_window(fake.app, "bind");
    EXPECT_EQ(status.ok(), c.ok) << c.failing;
    if (!c.ok) {
      EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_EQ(fake.windows.calls, c.calls) << c.failing;
    EXPECT_EQ(!fake.windows.emitted.empty(), c.announced) << c.failing;
  }
}

TEST(NamedWindows, MissingWindowFailsToOpenButClosesQuietly) {
  FakePlatform fake;
  // Removing the window from the fake leaves a known label with nothing behind it, which is a
  // different error from an unknown label.
  fake.windows.windows.erase("bind");
  EXPECT_EQ(show_named_window(fake.app, "bind").error(), "窗口不存在");
  auto opened = call_command(fake, "open_window", {{"label", "bind"}});
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.value, "窗口不存在");
  // A window that does not exist is as good as closed, so the answer is success with null.
  auto closed = call_command(fake, "close_window", {{"label", "bind"}});
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value.is_null());
  EXPECT_TRUE(fake.windows.emitted.empty());
}

TEST(NamedWindows, CloseHidesAndHidingAHiddenWindowSucceeds) {
  FakePlatform fake;
  ASSERT_TRUE(show_named_window(fake.app, "settings"));
  // The second round hides a window that is already hidden.
  for (int round = 0; round < 2; ++round) {
    auto reply = call_command(fake, "close_window", {{"label", "settings"}});
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_FALSE(fake.windows.windows["settings"].visible);
  }
  // Closing tolerates a missing or hidden window, but an error from hiding itself must reach the
  // caller.
  fake.windows.failing.insert("hide bind");
  auto refused = call_command(fake, "close_window", {{"label", "bind"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "hide bind failed");
}

TEST(NamedWindows, LabelMustBeAString) {
  FakePlatform fake;
  for (const char* command : {"open_window", "close_window"}) {
    auto missing = call_command(fake, command);
    EXPECT_FALSE(missing.ok);
    // The message for a missing argument must name the key in backquotes.
    EXPECT_NE(missing.value.get<std::string>().find("`label`"), std::string::npos);
    EXPECT_FALSE(call_command(fake, command, {{"label", 1}}).ok);
  }
  // Neither a missing nor a numeric label may get as far as the window system.
  EXPECT_TRUE(fake.windows.calls.empty());
}

}  // namespace
}  // namespace mv
