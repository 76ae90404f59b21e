/*
 * Runs poll_pass against scripted state and checks the two things it decides: which input area the
 * pet window should have, and when a drag is over. ScriptedIo answers the pass's questions from
 * plain fields and records what the pass asks for, while a PollMemory carried from pass to pass
 * holds the area last applied. Tests that call poll_pass several times reuse one io and one
 * memory, because a later pass depends on what the earlier ones left there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "windows/cursor_poll.hpp"

namespace mv {
namespace {

using Area = shell::InputArea;

// A pass's whole world as plain fields, with what the pass did to it.
struct ScriptedIo : PollIo {
  bool exists = true;
  bool drag = false;
  // Empty stands for a button that cannot be read, which is a different answer from false, a
  // released one.
  std::optional<bool> button_down = true;
  bool refuse_switch = false;

  std::vector<Area> switches;  // every attempt, taken or not
  int mouse_ups = 0;

  bool pet_exists() override { return exists; }
  bool dragging() override { return drag; }
  void end_drag() override { drag = false; }
  std::optional<bool> left_button_down() override { return button_down; }
  bool set_input_area(Area area) override {
    // Recorded before the refusal is returned, so a test can count refused attempts too.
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
      {"fresh start applies the hit rectangles", [](ScriptedIo&) {}, {U}, {Area::input_rects},
       {RECTS}},
      {"nothing changed, nothing switched", [](ScriptedIo&) {}, {RECTS}, {}, {RECTS}},
      {"a drag's whole window is left once the drag is over", [](ScriptedIo&) {}, {WHOLE},
       {Area::input_rects}, {RECTS}},
      {"no window at all", [](ScriptedIo& io) { io.exists = false; }, {U}, {}, {U}},
      {"refused switch keeps the old state", [](ScriptedIo& io) { io.refuse_switch = true; },
       {WHOLE}, {Area::input_rects}, {WHOLE}},
      {"drag takes the whole window", [](ScriptedIo& io) { io.drag = true; }, {RECTS},
       {Area::whole_window}, {WHOLE}},
  };
  for (const auto& c : cases) {
    // A fresh io for each case keeps the switches and flags of one case out of the next.
    ScriptedIo io;
    c.setup(io);
    PollMemory memory = c.before;
    poll_pass(io, memory);
    EXPECT_EQ(io.switches, c.switches) << c.what;
    EXPECT_EQ(memory.pet, c.after.pet) << c.what;
  }
}

TEST(PollPass, RefusedSwitchIsTriedAgainOnEveryPassUntilItTakes) {
  ScriptedIo io;
  io.refuse_switch = true;
  PollMemory memory{WHOLE};
  poll_pass(io, memory);
  // Two refused passes and the first one allowed make three attempts; the fourth pass finds RECTS
  // in memory and asks for nothing.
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
  // This pass finds the drag already ended, so the mouse-up count must stay at one.
  poll_pass(io, memory);
  EXPECT_FALSE(io.drag);
  EXPECT_EQ(io.mouse_ups, 1);
  // Back on the hit rectangles once the drag is over.
  EXPECT_EQ(io.switches, (std::vector<Area>{Area::whole_window, Area::input_rects}));
}

TEST(PollPace, FastOnlyInADrag) {
  EXPECT_EQ(poll_sleep_ms(false), SLOW_POLL_MS);
  EXPECT_EQ(poll_sleep_ms(true), FAST_POLL_MS);
}

}  // namespace
}  // namespace mv
