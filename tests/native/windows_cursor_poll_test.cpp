#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "windows/cursor_poll.hpp"

namespace mv {
namespace {

using Area = shell::InputArea;

// A pass's whole world as plain fields, with what the pass did to it.
struct ScriptedIo : PollIo {
  bool exists = true;
  std::optional<LogicalPoint> pointer = LogicalPoint{0, 0};
  std::optional<LogicalSize> window = LogicalSize{260, 300};
  bool drag = false;
  std::optional<bool> button_down = true;
  bool refuse_switch = false;

  std::vector<Area> switches;  // every attempt, taken or not
  int mouse_ups = 0;

  bool pet_exists() override { return exists; }
  std::optional<LogicalPoint> cursor() override { return pointer; }
  std::optional<LogicalSize> size() override { return window; }
  bool dragging() override { return drag; }
  void end_drag() override { drag = false; }
  std::optional<bool> left_button_down() override { return button_down; }
  bool set_input_area(Area area) override {
    switches.push_back(area);
    return !refuse_switch;
  }
  void emit_mouse_up() override { ++mouse_ups; }
};

constexpr Applied U = Applied::unknown, WHOLE = Applied::whole_window, RECTS = Applied::hit_rects;

TEST(PollPass, KeepsThePetOnItsHitRectanglesOutsideDragsAndWholeDuringThem) {
  struct Case {
    const char* what;
    std::function<void(ScriptedIo&)> setup;
    PollMemory before;
    std::vector<Area> switches;
    PollMemory after;
  } cases[] = {
      {"fresh start applies the hit rectangles", [](ScriptedIo&) {}, {U, false},
       {Area::input_rects}, {RECTS, false}},
      {"nothing changed, nothing switched, wherever the cursor is",
       [](ScriptedIo& io) { io.pointer = LogicalPoint{130, 150}; }, {RECTS, false}, {}, {RECTS, false}},
      {"an unreadable cursor still leaves a drag's whole window behind",
       [](ScriptedIo& io) { io.pointer.reset(); }, {WHOLE, true}, {Area::input_rects}, {RECTS, true}},
      {"no window at all", [](ScriptedIo& io) { io.exists = false; }, {U, true}, {}, {U, true}},
      {"refused switch keeps the old state", [](ScriptedIo& io) { io.refuse_switch = true; },
       {WHOLE, false}, {Area::input_rects}, {WHOLE, false}},
      {"drag takes the whole window wherever the cursor is and keeps the far flag",
       [](ScriptedIo& io) { io.drag = true, io.pointer = LogicalPoint{-5000, 0}; },
       {RECTS, true}, {Area::whole_window}, {WHOLE, true}},
      {"far cursor sets the far flag", [](ScriptedIo& io) { io.pointer = LogicalPoint{-161, 0}; },
       {RECTS, false}, {}, {RECTS, true}},
      {"near cursor clears it", [](ScriptedIo& io) { io.pointer = LogicalPoint{-160, 460}; },
       {RECTS, true}, {}, {RECTS, false}},
  };
  for (const auto& c : cases) {
    ScriptedIo io;
    c.setup(io);
    PollMemory memory = c.before;
    poll_pass(io, memory);
    EXPECT_EQ(io.switches, c.switches) << c.what;
    EXPECT_EQ(memory.pet, c.after.pet) << c.what;
    EXPECT_EQ(memory.far, c.after.far) << c.what;
  }
}

TEST(PollPass, RefusedSwitchIsTriedAgainOnEveryPassUntilItTakes) {
  ScriptedIo io;
  io.refuse_switch = true;
  PollMemory memory{WHOLE, false};
  poll_pass(io, memory);
  poll_pass(io, memory);
  io.refuse_switch = false;
  poll_pass(io, memory);
  poll_pass(io, memory);
  EXPECT_EQ(io.switches.size(), 3u);
  EXPECT_EQ(memory.pet, RECTS);
}

TEST(PollPass, ReleasedButtonEndsTheDragWithOneMouseUp) {
  ScriptedIo io;
  io.drag = true;
  PollMemory memory;
  poll_pass(io, memory);  // button still down
  EXPECT_TRUE(io.drag);
  EXPECT_EQ(io.mouse_ups, 0);

  io.button_down.reset();  // unreadable button never ends a drag
  poll_pass(io, memory);
  EXPECT_TRUE(io.drag);

  io.button_down = false;
  poll_pass(io, memory);
  poll_pass(io, memory);
  EXPECT_FALSE(io.drag);
  EXPECT_EQ(io.mouse_ups, 1);
  // Back on the hit rectangles once the drag is over.
  EXPECT_EQ(io.switches, (std::vector<Area>{Area::whole_window, Area::input_rects}));
}

TEST(PollPace, SlowOnlyWhileFarAndNotDragging) {
  EXPECT_EQ(poll_sleep_ms({U, false}, false), FAST_POLL_MS);
  EXPECT_EQ(poll_sleep_ms({U, true}, false), SLOW_POLL_MS);
  EXPECT_EQ(poll_sleep_ms({U, true}, true), FAST_POLL_MS);
}

TEST(CursorFar, MarginAroundTheWindowOrTheFallbackLimits) {
  struct Case {
    LogicalPoint p;
    std::optional<LogicalSize> size;
    bool far;
  } cases[] = {
      {{-160, -160}, LogicalSize{100, 50}, false}, {{-160.5, 0}, LogicalSize{100, 50}, true},
      {{0, -161}, LogicalSize{100, 50}, true},     {{260, 210}, LogicalSize{100, 50}, false},
      {{260.5, 0}, LogicalSize{100, 50}, true},    {{0, 210.5}, LogicalSize{100, 50}, true},
      {{420, 460}, std::nullopt, false},           {{420.5, 0}, std::nullopt, true},
      {{0, 461}, std::nullopt, true},              {{NAN, NAN}, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor_far(c.p, c.size), c.far) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace mv
