#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "windows/cursor_poll.hpp"

namespace mv {
namespace {

using W = PollWindow;

// A pass's whole world as plain fields, with what the pass did to it.
struct ScriptedIo : PollIo {
  bool visitor_exists = true, visitor_shown = true, pet_exists = true;
  std::optional<LogicalPoint> visitor_cursor = LogicalPoint{0, 0};
  std::optional<LogicalPoint> pet_cursor = LogicalPoint{0, 0};
  std::optional<LogicalSize> pet_size = LogicalSize{260, 300};
  bool visitor_hit = false, pet_hit = false;
  bool drag = false;
  std::optional<bool> button_down = true;
  std::set<W> refuse_switch;

  std::vector<std::pair<W, bool>> switches;  // every attempt, taken or not
  int mouse_ups = 0;

  bool exists(W w) override { return w == W::pet ? pet_exists : visitor_exists; }
  bool visible(W w) override { return w == W::pet || visitor_shown; }
  std::optional<LogicalPoint> cursor(W w) override { return w == W::pet ? pet_cursor : visitor_cursor; }
  std::optional<LogicalSize> size(W) override { return pet_size; }
  bool hits(W w, LogicalPoint) override { return w == W::pet ? pet_hit : visitor_hit; }
  bool dragging() override { return drag; }
  void end_drag() override { drag = false; }
  std::optional<bool> left_button_down() override { return button_down; }
  bool set_ignore_cursor_events(W w, bool ignore) override {
    switches.emplace_back(w, ignore);
    return !refuse_switch.count(w);
  }
  void emit_mouse_up() override { ++mouse_ups; }
};

constexpr Applied U = Applied::unknown, C = Applied::clickable, T = Applied::click_through;

TEST(PollPass, SwitchesEachWindowOnlyWhenTheWantedSettingDiffers) {
  struct Case {
    const char* what;
    std::function<void(ScriptedIo&)> setup;
    PollMemory before;
    std::vector<std::pair<W, bool>> switches;
    PollMemory after;
  } cases[] = {
      {"fresh start applies both, whatever they are", [](ScriptedIo& io) { io.visitor_hit = true; },
       {U, U, false}, {{W::visitor, false}, {W::pet, true}}, {C, T, false}},
      {"nothing changed, nothing switched", [](ScriptedIo& io) { io.pet_hit = true; },
       {T, C, false}, {}, {T, C, false}},
      {"cursor onto the pet", [](ScriptedIo& io) { io.pet_hit = true; },
       {T, T, false}, {{W::pet, false}}, {T, C, false}},
      {"hidden visitor is left alone and forgotten", [](ScriptedIo& io) { io.visitor_shown = false; },
       {C, T, false}, {}, {U, T, false}},
      {"unreadable cursor keeps both settings",
       [](ScriptedIo& io) { io.visitor_cursor.reset(), io.pet_cursor.reset(); },
       {U, C, true}, {}, {U, C, true}},
      {"no windows at all", [](ScriptedIo& io) { io.visitor_exists = io.pet_exists = false; },
       {U, U, true}, {}, {U, U, true}},
      {"refused switch keeps the old state",
       [](ScriptedIo& io) { io.pet_hit = true, io.refuse_switch = {W::pet}; },
       {T, T, false}, {{W::pet, false}}, {T, T, false}},
      {"drag keeps the pet clickable wherever the cursor is and keeps the far flag",
       [](ScriptedIo& io) { io.drag = true, io.pet_cursor = LogicalPoint{-5000, 0}; },
       {T, T, true}, {{W::pet, false}}, {T, C, true}},
      {"far cursor sets the far flag", [](ScriptedIo& io) { io.pet_cursor = LogicalPoint{-161, 0}; },
       {T, T, false}, {}, {T, T, true}},
      {"near cursor clears it", [](ScriptedIo& io) { io.pet_cursor = LogicalPoint{-160, 460}; },
       {T, T, true}, {}, {T, T, false}},
  };
  for (const auto& c : cases) {
    ScriptedIo io;
    c.setup(io);
    PollMemory memory = c.before;
    poll_pass(io, memory);
    EXPECT_EQ(io.switches, c.switches) << c.what;
    EXPECT_EQ(memory.visitor, c.after.visitor) << c.what;
    EXPECT_EQ(memory.pet, c.after.pet) << c.what;
    EXPECT_EQ(memory.far, c.after.far) << c.what;
  }
}

TEST(PollPass, RefusedSwitchIsTriedAgainOnEveryPassUntilItTakes) {
  ScriptedIo io;
  io.visitor_hit = true;
  io.refuse_switch = {W::visitor};
  PollMemory memory{T, T, false};
  poll_pass(io, memory);
  poll_pass(io, memory);
  io.refuse_switch.clear();
  poll_pass(io, memory);
  poll_pass(io, memory);
  EXPECT_EQ(io.switches.size(), 3u);
  EXPECT_EQ(memory.visitor, C);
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
}

TEST(PollPass, HiddenVisitorGetsItsSettingAgainWhenShown) {
  ScriptedIo io;
  PollMemory memory{T, T, false};
  io.visitor_shown = false;
  poll_pass(io, memory);
  io.visitor_shown = true;
  poll_pass(io, memory);
  // Click-through again, even though that is what it had before it was hidden.
  EXPECT_EQ(io.switches, (std::vector<std::pair<W, bool>>{{W::visitor, true}}));
}

TEST(PollPace, SlowOnlyWhileFarAndNotDragging) {
  EXPECT_EQ(poll_sleep_ms({U, U, false}, false), FAST_POLL_MS);
  EXPECT_EQ(poll_sleep_ms({U, U, true}, false), SLOW_POLL_MS);
  EXPECT_EQ(poll_sleep_ms({U, U, true}, true), FAST_POLL_MS);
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
