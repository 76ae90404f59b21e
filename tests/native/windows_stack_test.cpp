/*
 * Checks which windows on the desktop count as ordinary ones in front of the pet, how they are
 * judged to be video players or full screen, and how pages learn that the stack changed. Stack
 * entries pass through qualifying_entry and classify_window, tested here alone and then through
 * the commands, which read a fake desktop's stack from front to back and stop as soon as they have
 * enough. Change notices are tied to those commands, since a question from a page allows the next
 * notice. The last test covers panels that reserve screen edges and so shrink a monitor's work
 * area.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "app/commands.hpp"
#include "fake_platform.hpp"
#include "shell/x11_work_area.hpp"
#include "windows/window_stack.hpp"

namespace mv {
namespace {

using shell::StackWindow;
using shell::StackWindowType;

// Builds a window that qualifies as long as it is large enough, so each test changes only the
// property it is about. The pid of 1 stands for some other process, and desktop 0 is the one the
// command tests rely on.
StackWindow window(unsigned long id, int x, int y, unsigned w, unsigned h, std::string owner = "XTerm") {
  StackWindow s;
  s.id = id;
  s.type = StackWindowType::normal;
  s.viewable = true;
  s.desktop = 0;
  s.frame = shell::PhysicalRect{{x, y}, {w, h}};
  s.owner = std::move(owner);
  s.pid = 1;
  return s;
}

CommandReply call(test::FakePlatform& fake, std::string_view name) {
  // Filled by reference from the callback, so these commands have to reply before the dispatcher
  // returns.
  CommandReply answer{false, nullptr};
  command_dispatcher(fake.app, name, json::object(), [&](CommandReply r) { answer = std::move(r); });
  return answer;
}

TEST(QualifyingEntry, ListsOrdinaryVisibleLargeEnoughWindowsOfOtherProcesses) {
  // The fields are the current desktop, our own process id and the scale that turns physical sizes
  // into logical ones.
  const StackFilter filter{2, 4242, 2.0};  // desktop 2, scale 2: 320 x 200 physical is 160 x 100
  // The smallest size listed is 160 by 100 logical, with both limits included. At scale 2 a width
  // of 319 is 159.5 and a height of 198 is 99, so each falls just short. Facts a window does not
  // state, such as its type, desktop or pid, do not exclude it, but missing bounds do.
  struct Case {
    const char* what;
    std::function<void(StackWindow&)> change;
    bool listed;
  } cases[] = {
      {"ordinary", [](StackWindow&) {}, true},
      {"dialog", [](StackWindow& w) { w.type = StackWindowType::dialog; }, true},
      {"no type", [](StackWindow& w) { w.type = StackWindowType::absent; }, true},
      {"dock or other type", [](StackWindow& w) { w.type = StackWindowType::other; }, false},
      {"kept above or below", [](StackWindow& w) { w.above_or_below = true; }, false},
      {"not viewable", [](StackWindow& w) { w.viewable = false; }, false},
      {"another desktop", [](StackWindow& w) { w.desktop = 1; }, false},
      {"every desktop", [](StackWindow& w) { w.desktop = 0xFFFFFFFF; }, true},
      {"no desktop said", [](StackWindow& w) { w.desktop.reset(); }, true},
      {"our own, however large", [](StackWindow& w) { w.pid = 4242, w.frame->size = {4000, 4000}; }, false},
      {"no pid", [](StackWindow& w) { w.pid.reset(); }, true},
      {"opacity exactly 0.1", [](StackWindow& w) { w.opacity = 0.1; }, true},
      {"opacity 0.09", [](StackWindow& w) { w.opacity = 0.09; }, false},
      {"no bounds", [](StackWindow& w) { w.frame.reset(); }, false},
      {"159.5 wide", [](StackWindow& w) { w.frame->size = {319, 600}; }, false},
      {"99 high", [](StackWindow& w) { w.frame->size = {600, 198}; }, false},
  };
  for (const auto& c : cases) {
    // Starts exactly at the smallest size and on the filter's desktop, so the unchanged window is
    // listed and each change decides the result by itself.
    StackWindow w = window(9, 100, 50, 320, 200);
    w.desktop = 2;
    c.change(w);
    EXPECT_EQ(qualifying_entry(w, filter).has_value(), c.listed) << c.what;
  }
  // All bounds are halved by the scale of 2: x 100 becomes 50 and width 320 becomes 160.
  auto entry = qualifying_entry(window(9, 100, 50, 320, 200), StackFilter{0, 1234, 2.0});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number, 9);
  EXPECT_EQ(entry->x, 50);
  EXPECT_EQ(entry->width, 160);
  EXPECT_EQ(entry->owner, "XTerm");
  // An owner name too long to read counts as none.
  auto long_owner = qualifying_entry(window(9, 0, 0, 900, 900, std::string(256, 'v')), {0, 99, 1});
  ASSERT_TRUE(long_owner);
  EXPECT_EQ(long_owner->owner, "");
}

TEST(VideoPlayer, MatchesTheNamesAfterLowerCasing) {
  // A known name may stand anywhere in the owner, as mpv does in the middle of
  // smplayer-mpv-wrapper, and an empty owner is no player.
  struct Case {
    const char* owner;
    bool video;
  } cases[] = {
      {"IINA", true},       {"Vlc", true},       {"smplayer-mpv-wrapper", true}, {"Mpv", true},
      {"腾讯视频", true},   {"哔哩哔哩HD", true}, {"org.gnome.Video.UI", true},   {"XTerm", false},
      {"firefox", false},   {"", false},
      {"\xE2\x84\xAAMPlayer", true},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& c : cases) EXPECT_EQ(is_video_player(c.owner), c.video) << c.owner;
}

TEST(ClassifyWindow, FullScreenWithinTwoPixelsOfAWholeMonitor) {
  const std::vector<shell::Monitor> monitors = {
      {"a", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1},
      {"b", {3840, 0}, {3840, 2160}, {3840, 0}, {3840, 2160}, 2},
  };
  // Entries are logical, so the second monitor counts as 1920 by 1080 at x 1920. In the first case
  // x, y, width and height are each off by exactly 2 and still pass, while 2.5 is too much. The
  // last case uses the second monitor's physical size, which must not match.
  struct Case {
    WindowEntry e;
    bool fullscreen;
  } cases[] = {
      {{1, 2, -2, 1922, 1078, ""}, true},    {{1, 2.5, 0, 1920, 1080, ""}, false},
      {{1, 0, 0, 1920, 1040, ""}, false},  // only the work area
      {{1, 1920, 0, 1920, 1080, ""}, true},  // second monitor at its own scale
      {{1, 1920, 0, 3840, 2160, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_window(c.e, monitors).fullscreen, c.fullscreen) << c.e.x;
  // With no monitors to compare with, no window is full screen.
  EXPECT_FALSE(classify_window({1, 0, 0, 1920, 1080, ""}, {}).fullscreen);
}

TEST(WindowStackCommands, EmptyStackGivesNullFalseAndAnEmptyList) {
  test::FakePlatform fake;
  fake.desktop.stack = {window(1, 0, 0, 100, 100)};  // too small
  EXPECT_TRUE(call(fake, "front_window").value.is_null());
  EXPECT_EQ(call(fake, "foreground_busy").value, false);
  EXPECT_EQ(call(fake, "window_list").value, json::array());
}

TEST(WindowStackCommands, ListGivesTheTwentyFourFrontmostFrontFirst) {
  test::FakePlatform fake;
  // Thirty windows go in with the front one first, so ids 1 to 24 must come out in that order.
  for (unsigned long id = 1; id <= 30; ++id) fake.desktop.stack.push_back(window(id, 0, 0, 400, 300));
  auto list = call(fake, "window_list").value;
  ASSERT_EQ(list.size(), WINDOW_LIST_LIMIT);
  EXPECT_EQ(list.front()["id"], 1);
  EXPECT_EQ(list.back()["id"], 24);
  // Reading stops at the limit; the six windows behind it are never looked at.
  EXPECT_EQ(fake.desktop.stack_reads, 24);
}

TEST(WindowStackCommands, FrontWindowStopsAtTheFirstQualifyingOne) {
  test::FakePlatform fake;
  fake.desktop.monitor_list = {{"m", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1}};
  auto own = window(5, 0, 0, 1920, 1080);
  // The commands compare with the id of the running process, so this window counts as our own and
  // is skipped although it covers the whole monitor.
  own.pid = ::getpid();
  fake.desktop.stack = {own, window(6, 0, 0, 1920, 1080, "mpv"), window(7, 0, 0, 400, 300)};
  EXPECT_EQ(call(fake, "front_window").value,
            (json{{"id", 6}, {"x", 0.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0},
                  {"video", true}, {"fullscreen", true}}));
  // Two reads: our own window, then the player that qualifies. The third window is not read.
  EXPECT_EQ(fake.desktop.stack_reads, 2);
  EXPECT_EQ(call(fake, "foreground_busy").value, true);

  // Monitors that cannot be listed make nothing full screen.
  fake.desktop.failing["monitors"] = "gone";
  // The front window is still mpv, so this also shows that being a video player does not make the
  // foreground busy; being full screen does.
  EXPECT_EQ(call(fake, "foreground_busy").value, false);
  EXPECT_EQ(call(fake, "window_list").value[0]["fullscreen"], false);
}

// A page asks again only after the word that the windows changed: one word per question, and a
// change during a question (after it cleared the word) is told again.
TEST(WindowStackCommands, ChangesAreToldOnceUntilAPageAsksAgain) {
  test::FakePlatform fake;
  tell_window_changes(fake.app);
  // The notice goes out through the main loop, so the queue is drained before counting. The count
  // covers everything sent since the test began, which is why later checks compare it with an
  // earlier count.
  auto words = [&] {
    fake.main.drain();
    return std::count_if(fake.windows.emitted.begin(), fake.windows.emitted.end(),
                         [](const auto& e) { return e.first == WINDOWS_CHANGED_EVENT; });
  };
  // Two changes with no question between them give one notice, the second change adding nothing
  // the page does not already know.
  fake.desktop.change_stack();
  fake.desktop.change_stack();
  EXPECT_EQ(words(), 1);
  for (const char* question : {"front_window", "window_list"}) {
    const auto before = words();
    // Asking allows one more notice, so the two changes that follow add exactly one.
    call(fake, question);
    EXPECT_EQ(words(), before) << question << ": asking alone tells nothing";
    fake.desktop.change_stack();
    fake.desktop.change_stack();
    EXPECT_EQ(words(), before + 1) << question;
  }
  // A change noticed while the question reads the windows.
  const auto before = words();
  fake.desktop.stack = {window(6, 0, 0, 400, 300)};
  // Makes the change happen while the stack is being read. If the question allowed new notices
  // only after reading, this change would be lost and the page would keep an outdated answer.
  fake.desktop.on_visit = [&] { fake.desktop.change_stack(); };
  call(fake, "front_window");
  EXPECT_EQ(words(), before + 1);
}

TEST(WindowStackCommands, LockAndIdle) {
  test::FakePlatform fake;
  fake.desktop.locked = true;
  fake.desktop.idle = 12.5;
  EXPECT_EQ(call(fake, "screen_locked").value, true);
  EXPECT_EQ(call(fake, "user_idle_seconds").value, 12.5);
  // When the idle time cannot be read the answer is 0.0, the same as for a user who was active
  // just now.
  fake.desktop.failing["idle"] = "no extension";
  EXPECT_EQ(call(fake, "user_idle_seconds").value, 0.0);
}

TEST(WorkAreaStruts, ReservedEdgesShrinkOnlyTheMonitorsTheyReach) {
  using shell::PhysicalRect;
  const shell::PhysicalSize screen{3200, 1080};  // 1920x1080 beside 1280x1024
  const PhysicalRect left{{0, 0}, {1920, 1080}}, right{{1920, 0}, {1280, 1024}};
  // Takes the four edge widths left, right, top and bottom, optionally followed by a start and end
  // along each edge in the same order. With only four values the strut spans the whole edge. The
  // result is dereferenced at once, so the lists given here must be valid ones.
  auto strut = [&](std::vector<unsigned long> v) { return *shell::strut_from_values(v, screen); };
  // Struts are measured from the edges of the whole screen, not of each monitor. A bottom strut of
  // 40 starts at 1080 - 40 = 1040, while the right monitor ends at 1023 and loses nothing. A top
  // bar of 30 across both leaves heights of 1050 and 994.
  struct Case {
    const char* what;
    // A strut that would leave too little of a monitor is ignored, and the others still apply. 540
    // at top and bottom leaves nothing of 1080, so both are dropped; 490 and 490 leave 100, which
    // is accepted. The left strut of 9000 is dropped while the top bar beside it still counts.
    std::vector<shell::Strut> struts;
    PhysicalRect left_work, right_work;
  } cases[] = {
      {"none", {}, left, right},
      {"whole-edge bottom panel of 40", {strut({0, 0, 0, 40})},
       {{0, 0}, {1920, 1040}}, right},  // reaches 1040..1079, below the right monitor
      {"bottom panel of 96 under the left monitor only",
       {strut({0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 0, 1919})}, {{0, 0}, {1920, 984}}, right},
      {"top bar across both", {strut({0, 0, 30, 0, 0, 0, 0, 0, 0, 3199, 0, 0})},
       {{0, 30}, {1920, 1050}}, {{1920, 30}, {1280, 994}}},
      {"left dock", {strut({64, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})}, {{64, 0}, {1856, 1080}}, right},
      {"top strut far beyond the screen", {strut({0, 0, 100000, 0})}, left, right},
      {"bottom strut of 2^32-1", {strut({0, 0, 0, 0xFFFFFFFFUL})}, left, right},
      {"top and bottom meeting in the middle", {strut({0, 0, 540, 540})}, left, right},
      {"left strut past the right monitor's edge, with a sane top bar",
       {strut({9000, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}), strut({0, 0, 30, 0, 0, 0, 0, 0, 0, 3199, 0, 0})},
       {{0, 30}, {1920, 1050}}, {{1920, 30}, {1280, 994}}},
      {"struts leaving exactly 100 pixels are honoured", {strut({0, 0, 490, 490})},
       {{0, 490}, {1920, 100}}, {{1920, 490}, {1280, 100}}},
  };
  for (const auto& c : cases) {
    // Both monitors are reduced by the same struts, so each case also shows that a strut leaves
    // the monitor it does not reach as it was.
    auto l = shell::reduce_by_struts(left, c.struts, screen);
    auto r = shell::reduce_by_struts(right, c.struts, screen);
    EXPECT_EQ(std::tie(l.position.x, l.position.y, l.size.width, l.size.height),
              std::tie(c.left_work.position.x, c.left_work.position.y, c.left_work.size.width,
                       c.left_work.size.height))
        << c.what;
    EXPECT_EQ(std::tie(r.position.x, r.position.y, r.size.width, r.size.height),
              std::tie(c.right_work.position.x, c.right_work.position.y, c.right_work.size.width,
                       c.right_work.size.height))
        << c.what;
  }
  // Two values are fewer than the four edges need, so no strut comes back.
  EXPECT_FALSE(shell::strut_from_values({1, 2}, screen));
}

}  // namespace
}  // namespace mv
