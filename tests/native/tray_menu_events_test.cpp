/*
 * Feeds menu item ids to handle_menu_event on a fake platform and compares the window calls and
 * emitted events it recorded. Some ids open a window, some are forwarded as a "tray" event with
 * the id as payload, and unknown ones do nothing. Toggling the pet and quitting have their own
 * tests, and the last one goes through the tray icon that create_main_tray sets up.
 */
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "tray/tray_menu_events.hpp"
#include "tray/tray_setup.hpp"

namespace mv {
namespace {

// Flattens each emitted event to one string: the bare name for a null payload, otherwise name and
// JSON, so a text payload keeps its quotes, as in tray "dnd-1h".
std::vector<std::string> events(const test::FakeWindows& windows) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : windows.emitted) out.push_back(payload.is_null() ? name : name + " " + payload.dump());
  return out;
}

struct Case {
  const char* id;
  const char* failing;  // a window operation that fails, or ""
  // Attempts count too: an operation set to fail still appears here.
  std::vector<std::string> calls;
  std::vector<std::string> emitted;
};

TEST(TrayMenuEvents, EachChoiceActsOrIsForwarded) {
  // A failed show skips the focus, and either failure suppresses settings-window-shown;
  // check-update goes out regardless. Ids match by exact case, so "Settings" does nothing.
  const Case cases[] = {
      {"bind", "", {"show bind", "focus bind"}, {"bind-window-shown"}},
      {"settings", "", {"show settings", "focus settings"}, {"settings-window-shown"}},
      {"settings", "show settings", {"show settings"}, {}},
      {"update", "", {"show settings", "focus settings"}, {"settings-window-shown", "check-update"}},
      {"update", "focus settings", {"show settings", "focus settings"}, {"check-update"}},
      {"update", "show settings", {"show settings"}, {"check-update"}},
      {"notices", "", {}, {"tray \"notices\""}},
      {"dnd-1h", "", {}, {"tray \"dnd-1h\""}},
      {"dnd-morning", "", {}, {"tray \"dnd-morning\""}},
      {"dnd-off", "", {}, {"tray \"dnd-off\""}},
      {"home-screen", "", {}, {"tray \"home-screen\""}},
      {"update-card", "", {}, {"tray \"update-card\""}},
      {"header", "", {}, {}},
      {"Settings", "", {}, {}},
      {"", "", {}, {}},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps recorded calls and injected failures from reaching the next
    // one.
    test::FakePlatform fake;
    if (*c.failing) fake.windows.failing.insert(c.failing);
    handle_menu_event(fake.app, c.id);
    EXPECT_EQ(fake.windows.calls, c.calls) << c.id << " / " << c.failing;
    EXPECT_EQ(events(fake.windows), c.emitted) << c.id << " / " << c.failing;
  }
}

TEST(TrayMenuEvents, TogglePetHidesOrShowsWithoutFocus) {
  struct Toggle {
    bool visible;
    const char* failing;
    std::vector<std::string> calls;
  };
  const Toggle cases[] = {
      {true, "", {"is_visible pet", "hide pet"}},
      {false, "", {"is_visible pet", "show pet"}},
      {false, "is_visible pet", {"is_visible pet", "hide pet"}},  // unknown: hide
      {true, "hide pet", {"is_visible pet", "hide pet"}},        // failure ignored
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    fake.windows.windows["pet"].visible = c.visible;
    if (*c.failing) fake.windows.failing.insert(c.failing);
    handle_menu_event(fake.app, "toggle-pet");
    EXPECT_EQ(fake.windows.calls, c.calls) << c.visible << " / " << c.failing;
    EXPECT_FALSE(fake.windows.windows["pet"].focused);
  }

  test::FakePlatform fake;
  // Without a pet window the choice ends before even asking for visibility, so no call is
  // recorded.
  fake.windows.windows.erase("pet");
  handle_menu_event(fake.app, "toggle-pet");
  EXPECT_TRUE(fake.windows.calls.empty());
}

TEST(TrayMenuEvents, QuitEndsWithStatusZero) {
  test::FakePlatform fake;
  // The fake's exit throws ExitCalled with the status instead of ending the process, so reaching
  // FAIL means the handler came back without exiting.
  try {
    handle_menu_event(fake.app, "quit");
    FAIL() << "quit returned";
  } catch (const test::FakeMainThread::ExitCalled& exit) {
    EXPECT_EQ(exit.code, 0);
  }
}

TEST(TrayMenuEvents, TheIconsChoicesReachTheHandler) {
  test::FakePlatform fake;
  // Has to come first, since it creates the "main" icon whose choices are made below.
  ASSERT_TRUE(create_main_tray(fake.app).ok());
  fake.tray.choose("main", "dnd-1h");
  fake.tray.choose("main", "settings");
  EXPECT_EQ(events(fake.windows), (std::vector<std::string>{"tray \"dnd-1h\"", "settings-window-shown"}));
}

}  // namespace
}  // namespace mv
