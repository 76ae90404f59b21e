#include <gtest/gtest.h>

#include "shell/monitor_watch.hpp"

namespace mv::shell {
namespace {

// Two monitors side by side, the right one lower and smaller.
const std::vector<LogicalRect> MONITORS = {{0, 0, 1920, 1080}, {1920, 200, 1280, 800}};

TEST(MonitorHolding, OnlyAWindowWhollyOnOneMonitorHasAnAnswer) {
  struct Case {
    LogicalRect window;
    std::optional<int> holding;
  } cases[] = {
      {{100, 700, 260, 300}, 0},
      {{0, 780, 260, 300}, 0},            // touching the left and bottom edges is still inside
      {{1660, 0, 260, 300}, 0},           // its right edge on the boundary
      {{1921, 500, 260, 300}, 1},
      {{1800, 500, 260, 300}, std::nullopt},  // across the boundary
      {{1950, 100, 260, 300}, std::nullopt},  // above the lower monitor's top
      {{-130, 700, 260, 300}, std::nullopt},  // half off the screen, as when hiding
  };
  for (const auto& c : cases)
    EXPECT_EQ(monitor_holding(MONITORS, c.window), c.holding) << c.window.x << "," << c.window.y;
}

TEST(MonitorWatch, TheEngineLooksOnlyWhenItsMonitorMayHaveChanged) {
  MonitorWatch watch;
  struct Step {
    int x, y;
    bool look;
  } walk[] = {
      {100, 700, true},    // nothing seen yet
      {101, 700, false},   // a step on the same monitor
      {1500, 700, false},
      {1800, 500, true},   // straddling: only the engine's overlap rule knows
      {1801, 500, true},   // and it stays unknown while the window straddles
      {1930, 500, true},   // wholly on the right monitor now
      {1931, 500, false},
      {100, 700, true},    // back on the left one
  };
  for (const auto& s : walk)
    EXPECT_EQ(watch.engine_must_look(MONITORS, {s.x, s.y, 260, 300}), s.look) << s.x << "," << s.y;

  // A monitor added or removed may renumber them: the next move is looked at again.
  watch.forget();
  EXPECT_TRUE(watch.engine_must_look(MONITORS, {100, 700, 260, 300}));
  EXPECT_FALSE(watch.engine_must_look(MONITORS, {102, 700, 260, 300}));
}

}  // namespace
}  // namespace mv::shell
