/*
 * Checks where windows and monitors are, in logical pixels, first through the helper functions and
 * then through the commands a page calls. Monitors are described in physical pixels, and each
 * one's own scale turns them into logical ones, so most expected numbers are a division by that
 * scale. The command tests set up a FakePlatform, name the operations that should fail in its
 * failing fields, and compare the reply with a value or an error text. Within one test the
 * failures and positions carry over from call to call, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/commands.hpp"
#include "fake_platform.hpp"
#include "windows/placement.hpp"

namespace mv {
namespace {

// The work area equals the whole monitor unless a test changes it afterwards. A null name becomes
// an empty optional, a monitor without a name.
shell::Monitor monitor(const char* name, int x, int y, unsigned w, unsigned h, double scale) {
  return shell::Monitor{name ? std::optional<std::string>(name) : std::nullopt, {x, y}, {w, h},
                        {x, y}, {w, h}, scale};
}

// Runs a command through the dispatcher, as a page would.
CommandReply call(test::FakePlatform& fake, std::string_view name, const json& args = json::object()) {
  // The callback fills this local by reference, so the command has to reply before the dispatcher
  // returns; without a reply the result stays a failure.
  CommandReply answer{false, nullptr};
  EXPECT_TRUE(command_dispatcher(fake.app, name, args, [&](CommandReply r) { answer = std::move(r); }));
  return answer;
}

TEST(MonitorAt, EdgesBelongLeftAndTopAndEachMonitorUsesItsOwnScale) {
  // A 2x monitor of 3840x2160 physical pixels is 1920x1080 logical; its neighbour starts at
  // physical 3840 at scale 1.
  const std::vector<shell::Monitor> monitors = {monitor("left", 0, 0, 3840, 2160, 2),
                                                monitor("right", 3840, 0, 1280, 1024, 1)};
  // The left monitor covers logical x from 0 up to but not including 3840 / 2 = 1920, while the
  // right one begins at 3840 / 1 = 3840. The logical values between them, such as 3839, lie on no
  // monitor even though the two touch in physical pixels.
  struct Case {
    double x, y;
    const char* expected;  // nullptr: none
  } cases[] = {
      {0, 0, "left"},       {1919.5, 1079.5, "left"}, {1920, 0, nullptr},  // right edge of left
      {3839, 10, nullptr},  {3840, 0, "right"},       {5119, 1023, "right"},
      {5120, 0, nullptr},   {100, 1080, nullptr},     {-1, 0, nullptr},
      {NAN, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto m = monitor_at(monitors, c.x, c.y);
    if (c.expected) {
      ASSERT_TRUE(m) << c.x << "," << c.y;
      EXPECT_EQ(m->name, c.expected) << c.x << "," << c.y;
    } else {
      EXPECT_FALSE(m) << c.x << "," << c.y;
    }
  }
}

TEST(WorkAreaOf, DividesTheWorkAreaByTheMonitorsScaleOnce) {
  // Position and size are both divided: 3840 / 2 = 1920, 64 / 2 = 32 and 2000 / 2 = 1000. A
  // missing name is written as an empty string, not as null.
  shell::Monitor m = monitor(nullptr, 3840, 0, 3840, 2160, 2);
  m.work_position = {3840, 64};
  m.work_size = {3840, 2000};
  WorkArea a = work_area_of(m);
  EXPECT_EQ(to_json(a), (json{{"x", 1920.0}, {"y", 32.0}, {"width", 1920.0}, {"height", 1000.0},
                              {"scale", 2.0}, {"monitor", ""}}));
}

TEST(MonitorOfWindow, TakesTheMonitorShowingMostOfTheWindow) {
  const std::vector<shell::Monitor> monitors = {monitor("a", 0, 0, 1000, 800, 1),
                                                monitor("b", 1000, 0, 1000, 800, 1)};
  // A window 260 wide at x 900 has 100 pixels on a and 160 on b, so b wins. At x 800 the split is
  // 200 to 60 and a wins. A window that touches no monitor gets none.
  EXPECT_EQ(monitor_of_window(monitors, {900, 10}, {260, 300})->name, "b");
  EXPECT_EQ(monitor_of_window(monitors, {800, 10}, {260, 300})->name, "a");
  EXPECT_FALSE(monitor_of_window(monitors, {5000, 5000}, {260, 300}));
}

TEST(WindowCommands, MissingWindowGivesItsText) {
  struct Case {
    const char* command;
    json args;
    const char* removed;
    const char* text;
  } cases[] = {
      {"pet_move", {{"x", 1}, {"y", 2}}, "pet", "宠物窗口不存在"},
      {"visitor_move", {{"x", 1}, {"y", 2}}, "visitor", "来访窗口不存在"},
      {"pet_focus", json::object(), "pet", "宠物窗口不存在"},
      {"visitor_show", {{"visible", true}}, "visitor", "来访窗口不存在"},
      {"pet_position", json::object(), "pet", "宠物窗口不存在"},
      {"pet_cursor", json::object(), "pet", "宠物窗口不存在"},
      {"pet_work_area", json::object(), "pet", "宠物窗口不存在"},
  };
  // A new fake for each case, so only the window named in the case is missing.
  for (const auto& c : cases) {
    test::FakePlatform fake;
    fake.windows.windows.erase(c.removed);
    auto r = call(fake, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.text) << c.command;
  }
}

TEST(WindowCommands, ArgumentsAreReadBeforeTheWindowIsLookedUp) {
  test::FakePlatform fake;
  // With the pet gone, pet_move could fail for either reason; the reply must name the arguments,
  // which shows that they are read first.
  fake.windows.windows.erase("pet");
  for (auto [name, args] : {std::pair{"pet_move", json{{"x", 1}}},
                            std::pair{"monitor_area_at", json{{"y", 1}}},
                            std::pair{"visitor_show", json{{"visible", "yes"}}}}) {
    auto r = call(fake, name, args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("invalid args"), std::string::npos) << name;
  }
}

TEST(WindowCommands, MovePassesFractionalLogicalPositionsOnAndReportsShellFailures) {
  test::FakePlatform fake;
  EXPECT_TRUE(call(fake, "pet_move", {{"x", 10.25}, {"y", -3.5}}).ok);
  EXPECT_EQ(fake.windows.windows["pet"].x, 10.25);
  EXPECT_EQ(fake.windows.windows["pet"].y, -3.5);
  // An entry in failing is the operation and the window's label, and the error that comes back is
  // that entry followed by "failed".
  fake.windows.failing.insert("move visitor");
  auto r = call(fake, "visitor_move", {{"x", 1}, {"y", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "move visitor failed");
}

TEST(WindowCommands, VisitorShowReappliesWindowFlagsOnlyAfterASuccessfulShow) {
  test::FakePlatform fake;
  auto& visitor = fake.windows.windows["visitor"];
  EXPECT_TRUE(call(fake, "visitor_show", {{"visible", true}}).ok);
  EXPECT_TRUE(visitor.visible && visitor.always_on_top && visitor.all_workspaces &&
              visitor.input_area == shell::InputArea::input_rects);

  // Flags that fail to apply do not fail the show.
  test::FakePlatform flaky;
  // All three flags fail here while the show itself works, so the command must still report
  // success.
  flaky.windows.failing = {"on_top visitor", "input_area visitor", "all_workspaces visitor"};
  EXPECT_TRUE(call(flaky, "visitor_show", {{"visible", true}}).ok);

  test::FakePlatform broken;
  broken.windows.failing.insert("show visitor");
  auto r = call(broken, "visitor_show", {{"visible", true}});
  EXPECT_EQ(r.value, "show visitor failed");
  // After a failed show no flag may be attempted, so the show is the only call recorded.
  EXPECT_EQ(broken.windows.calls, std::vector<std::string>{"show visitor"});

  // Assigning replaces the whole set, so showing would work again and only hiding fails.
  broken.windows.failing = {"hide visitor"};
  EXPECT_EQ(call(broken, "visitor_show", {{"visible", false}}).value, "hide visitor failed");
}

TEST(WindowCommands, PetFocusStillFocusesWhenTheWindowCannotBeMadeFocusable) {
  test::FakePlatform fake;
  // Making the window focusable is an attempt whose failure is passed over; failing to focus it,
  // further down, is reported.
  fake.windows.failing.insert("focusable pet");
  EXPECT_TRUE(call(fake, "pet_focus").ok);
  EXPECT_TRUE(fake.windows.windows["pet"].focused);
  fake.windows.failing.insert("focus pet");
  EXPECT_EQ(call(fake, "pet_focus").value, "focus pet failed");
}

TEST(WindowCommands, PetPositionIsLogical) {
  test::FakePlatform fake;
  auto& pet = fake.windows.windows["pet"];
  // The reply must give 150 and 40 unchanged despite the scale of 2; one division too many would
  // give 75 and 20.
  pet.scale = 2, pet.x = 150, pet.y = 40;
  EXPECT_EQ(call(fake, "pet_position").value, (json{{"x", 150.0}, {"y", 40.0}}));
  // The position cannot be given as logical without the scale, so a failure to read the scale
  // fails the command.
  fake.windows.failing.insert("scale_factor pet");
  EXPECT_EQ(call(fake, "pet_position").value, "scale_factor pet failed");
}

TEST(WindowCommands, PetCursorIsRelativeToTheWindowInLogicalPixels) {
  test::FakePlatform fake;
  // The xid ties the fake window to its placement on the desktop, entered under the same 7 below.
  fake.windows.windows["pet"].xid = 7;
  fake.desktop.scale = 2;
  fake.desktop.monitor_list = {monitor("m", 0, 0, 3840, 2160, 2)};
  fake.desktop.placements[7] = {true, {400, 200}, {520, 600}};
  // Cursor and placement are physical, so the difference is taken first and then divided by the
  // scale: (500 - 400) / 2 = 50 and (260 - 200) / 2 = 30.
  fake.desktop.cursor = {500, 260};
  EXPECT_EQ(call(fake, "pet_cursor").value, (json{{"x", 50.0}, {"y", 30.0}}));
  // The page gets the command's own text, not the reason given by the desktop.
  fake.desktop.failing["cursor"] = "no pointer";
  EXPECT_EQ(call(fake, "pet_cursor").value, "取不到光标位置");
}

TEST(WindowCommands, PetWorkAreaPrefersTheWindowsMonitorButAlwaysAsksForThePrimary) {
  test::FakePlatform fake;
  fake.desktop.monitor_list = {monitor("main", 0, 0, 1920, 1080, 1),
                               monitor("side", 1920, 0, 1280, 1024, 1)};
  fake.desktop.monitor_list[0].work_size = {1920, 1040};
  auto& pet = fake.windows.windows["pet"];

  // The side monitor covers x from 1920 to 3199, so 2000 is on it.
  pet.x = 2000, pet.y = 100;
  EXPECT_EQ(call(fake, "pet_work_area").value["monitor"], "side");

  pet.x = 9000;  // on no monitor
  auto r = call(fake, "pet_work_area");
  EXPECT_EQ(r.value["monitor"], "main");
  EXPECT_EQ(r.value["height"], 1040.0);

  // The pet is still at 9000, on no monitor, so without a primary there is nothing to fall back
  // on.
  fake.desktop.primary_index.reset();
  EXPECT_EQ(call(fake, "pet_work_area").value, "找不到显示器");

  // The pet is back on the side monitor, which would be enough for an answer, yet an error while
  // asking for the primary still fails the command.
  pet.x = 2000;
  fake.desktop.failing["primary"] = "no primary";
  EXPECT_EQ(call(fake, "pet_work_area").value, "no primary");
}

TEST(WindowCommands, PrimaryWorkAreaIsThePrimaryMonitorsWhereverThePetStands) {
  test::FakePlatform fake;
  fake.desktop.monitor_list = {monitor("side", 0, 0, 1280, 1024, 1),
                               monitor("main", 1280, 0, 3840, 2160, 2)};
  fake.desktop.monitor_list[1].work_size = {3840, 2100};
  fake.desktop.primary_index = 1;
  fake.windows.windows["pet"].x = 100;  // on the side monitor
  // The pet's own monitor differs from the primary here, so the two commands must give different
  // answers.
  EXPECT_EQ(call(fake, "pet_work_area").value["monitor"], "side");
  // The primary starts at physical 1280 with scale 2, which gives x 640; its work area of 3840 by
  // 2100 becomes 1920 by 1050.
  EXPECT_EQ(call(fake, "primary_work_area").value,
            (json{{"x", 640.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1050.0},
                  {"scale", 2.0}, {"monitor", "main"}}));

  // Having no primary and failing to ask for it are told apart: the first gives the command's own
  // text, the second passes the desktop's error on.
  fake.desktop.primary_index.reset();
  EXPECT_EQ(call(fake, "primary_work_area").value, "找不到显示器");
  fake.desktop.failing["primary"] = "no primary";
  EXPECT_EQ(call(fake, "primary_work_area").value, "no primary");
}

TEST(WindowCommands, MonitorAreaAtAnswersNullWhenItKnowsNoMonitor) {
  test::FakePlatform fake;
  fake.desktop.monitor_list = {monitor("main", 0, 0, 1920, 1080, 1)};
  auto inside = call(fake, "monitor_area_at", {{"x", 0}, {"y", 0}});
  EXPECT_TRUE(inside.ok);
  EXPECT_EQ(inside.value["monitor"], "main");
  // The monitor ends at 1919, so 1920 is the first x outside it. That is a successful null answer,
  // not an error.
  auto outside = call(fake, "monitor_area_at", {{"x", 1920}, {"y", 0}});
  EXPECT_TRUE(outside.ok);
  EXPECT_TRUE(outside.value.is_null());
  // Even a failure to list the monitors is answered with a successful null, so the page cannot
  // tell it from a point on no monitor.
  fake.desktop.failing["monitors"] = "randr gone";
  auto failed = call(fake, "monitor_area_at", {{"x", 0}, {"y", 0}});
  EXPECT_TRUE(failed.ok);
  EXPECT_TRUE(failed.value.is_null());
}

}  // namespace
}  // namespace mv
