// The desktop reader against a real X server (Xvfb) and, where stacking matters, openbox.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <tuple>

#include "shell/x11_desktop.hpp"
#include "shell/x11_screen_lock.hpp"
#include "windows/placement.hpp"
#include "windows/window_stack.hpp"
#include "x11_session.hpp"

namespace mv {
namespace {

// Runs the desktop reader against a private X server and compares its answers with changes the
// tests make through a second connection or through tools such as wmctrl, xrandr and xdotool.
// Tests on the X11Desktop fixture call start() first; it brings up the session and opens the
// reader on the same display. Changes reach the reader as events, with some delay, so most checks
// poll through wait_until() instead of reading once. The last fixture does without an X server: it
// puts a private D-Bus bus into this process's environment and asks whether the screen is locked.
class X11Desktop : public ::testing::Test {
 protected:
  void start(bool with_window_manager) {
    if (auto why = session.start(with_window_manager); !why.empty()) GTEST_SKIP() << why;
    auto opened = shell::X11Desktop::open(session.name(), 1.0);
    ASSERT_TRUE(opened) << opened.error();
    desktop = std::move(*opened);
  }

  // Window ids in the order the reader lists them, top first.
  std::vector<std::int64_t> listed_ids() {
    std::vector<std::int64_t> ids;
    for (const auto& e : list_windows(*desktop, WINDOW_LIST_LIMIT)) ids.push_back(e.number);
    return ids;
  }

  // The frame's widths in the order left, right, top, bottom. All four stay 0 when the window has
  // no such property, so sums built on them still hold for a window without a frame.
  std::vector<long> frame_extents(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<long> out(4, 0);
    // Format 32 data comes back from Xlib as an array of long, whatever the size of long, which is
    // why it is copied through a long pointer.
    if (XGetWindowProperty(session.display(), w, XInternAtom(session.display(), "_NET_FRAME_EXTENTS", False),
                           0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 4)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data) XFree(data);
    return out;
  }

  // A dock along the bottom edge that reserves 40 pixels.
  Window bottom_panel() {
    // The panel covers y 1040 to 1079 of the 1920x1080 screen.
    Window panel = XCreateSimpleWindow(session.display(), DefaultRootWindow(session.display()), 0,
                                       1040, 1920, 40, 0, 0, 0);
    session.set_type(panel, "_NET_WM_WINDOW_TYPE_DOCK");
    // Twelve values: left, right, top and bottom widths, then a start and an end for each edge in
    // the same order. Here the bottom reserves 40 pixels over x 0 to 1919.
    session.set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919});
    XMapWindow(session.display(), panel);
    XSync(session.display(), False);
    return panel;
  }

  // Declared before desktop so that it is destroyed after it: the reader closes its connection
  // while the server still runs.
  test::XSession session;
  std::unique_ptr<shell::X11Desktop> desktop;
};

TEST_F(X11Desktop, SeesEveryRandrMonitor) {
  start(false);
  // Listed once before: the change must be seen, with no window manager to announce it.
  ASSERT_TRUE(desktop->monitors());
  // The geometry is width in pixels/millimetres x height in pixels/millimetres + x + y, and "none"
  // ties the monitor to no output. The two halves meet at x 960.
  ASSERT_TRUE(session.run_client({"xrandr", "--setmonitor", "LEFT", "960/254x1080/286+0+0", "none"}));
  ASSERT_TRUE(session.run_client({"xrandr", "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}));
  ASSERT_TRUE(test::wait_until([&] {
    auto m = desktop->monitors();
    // At least two, not exactly two: the screen's own monitor may stay in the list beside the new
    // ones.
    return m && m->size() >= 2;
  }));
  auto monitors = desktop->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  std::vector<std::string> names;
  for (const auto& m : *monitors) names.push_back(m.name.value_or(""));
  EXPECT_NE(std::find(names.begin(), names.end(), "LEFT"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "RIGHT"), names.end());
  // x 1500 lies in the right half, 960 to 1919, so the monitor found must start at 960.
  auto right = monitor_at(*monitors, 1500, 10);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->position.x, 960);
  auto primary = desktop->primary_monitor();
  // The first test is that the read worked, the second that there is a primary monitor at all.
  ASSERT_TRUE(primary && *primary);
}

TEST_F(X11Desktop, StrutShrinksTheWorkAreaAndScaleTwoDividesItOnce) {
  start(true);
  // The work area loses the panel's 40 pixels: 1080 - 40 = 1040.
  bottom_panel();
  ASSERT_TRUE(test::wait_until([&] {
    auto m = desktop->monitors();
    return m && m->size() == 1 && m->front().work_size.height == 1040;
  })) << "the panel's strut never showed in the work area";
  desktop->set_scale(2);  // as with GDK_SCALE=2: X still counts physical pixels
  auto primary = desktop->primary_monitor();
  ASSERT_TRUE(primary && *primary);
  // 1920x1040 divided once by 2 is 960x520; a second division would give 480x260.
  EXPECT_EQ(to_json(work_area_of(**primary)),
            (json{{"x", 0.0}, {"y", 0.0}, {"width", 960.0}, {"height", 520.0},
                            {"scale", 2.0}, {"monitor", "screen"}}));
}

TEST_F(X11Desktop, ListsOrdinaryWindowsTopFirstWithTheirFrames) {
  start(true);
  // Any pid but our own will do: windows of this process are left out of the list.
  const long other = ::getpid() + 1;
  Window a = session.make_window(100, 100, 400, 300, "Alpha", other);
  Window b = session.make_window(200, 150, 500, 400, "Mpv", other);
  // This window and the next two must stay out of the list: one is only 150 wide, one carries our
  // own pid, one has the utility type.
  session.make_window(0, 0, 150, 300, "Narrow", other);
  session.make_window(300, 300, 800, 600, "Ours", ::getpid());
  Window dialog = session.make_window(50, 50, 300, 200, "Dialog", other);
  session.set_type(dialog, "_NET_WM_WINDOW_TYPE_UTILITY");
  ASSERT_TRUE(test::wait_until([&] { return listed_ids() == std::vector<std::int64_t>{std::int64_t(b), std::int64_t(a)}; }))
      << "listed: " << listed_ids().size();

  auto front = evaluate_front_window(*desktop);
  ASSERT_TRUE(front);
  EXPECT_TRUE(front->video);
  // The reported size includes the frame. With extents of 1, 1, 20 and 5, for example, the 500x400
  // window would be reported as 502x425.
  auto extents = frame_extents(b);
  EXPECT_EQ(front->width, 500 + extents[0] + extents[1]);
  EXPECT_EQ(front->height, 400 + extents[2] + extents[3]);
  EXPECT_GT(extents[2], 0) << "openbox draws a title bar";

  // The window manager intercepts this request and restacks the window itself, so the new order
  // comes some time after XSync returns.
  XRaiseWindow(session.display(), a);
  XSync(session.display(), False);
  EXPECT_TRUE(test::wait_until([&] { return listed_ids() == std::vector<std::int64_t>{std::int64_t(a), std::int64_t(b)}; }));

  // On another desktop it is out of the list.
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", std::to_string(a), "-t", "1"}));
  EXPECT_TRUE(test::wait_until([&] { return listed_ids() == std::vector<std::int64_t>{std::int64_t(b)}; }));
}

using Listed = std::vector<std::tuple<std::int64_t, double, double, double, double, std::string>>;

// Tuples compare field by field, so two lists are equal only when order, geometry and owner all
// agree.
Listed as_tuples(const std::vector<WindowEntry>& entries) {
  Listed out;
  for (const auto& e : entries) out.emplace_back(e.number, e.x, e.y, e.width, e.height, e.owner);
  return out;
}

// The stack is kept from events: after every kind of change it answers what a reader that has
// seen no event before (a new connection) reads from the server, and a warm check sends the
// server nothing (it answers while another client holds the server grabbed).
TEST_F(X11Desktop, KeptStackFollowsMovesRaisesClosesAndDesktops) {
  start(true);
  const long other = ::getpid() + 1;
  // Goes through the long-lived reader, whose answer rests on the events it has seen.
  auto kept = [&] { return as_tuples(list_windows(*desktop, WINDOW_LIST_LIMIT)); };
  // Opens a new connection for each call, so nothing remembered can colour the answer. If the open
  // fails the list is empty.
  auto fresh = [&] {
    auto reader = shell::X11Desktop::open(session.name(), 1.0);
    return reader ? as_tuples(list_windows(**reader, WINDOW_LIST_LIMIT)) : Listed{};
  };
  auto ids = [](const Listed& l) {
    std::vector<std::int64_t> out;
    for (const auto& e : l) out.push_back(std::get<0>(e));
    return out;
  };
  // Waits until the kept list equals a fresh read and satisfies what the change should show.
  auto settles_to = [&](const std::function<bool(const Listed&)>& shows) {
    return test::wait_until([&] {
      Listed now = kept();
      return shows(now) && now == fresh();
    });
  };
  // A window that is not listed gives an entry of zeros, so a test for x 600 or a width above 700
  // cannot pass on a missing window.
  auto entry_of = [](const Listed& l, Window w) {
    for (const auto& e : l)
      if (std::get<0>(e) == std::int64_t(w)) return e;
    return Listed::value_type{};
  };

  Window a = session.make_window(100, 100, 400, 300, "Alpha", other);
  Window b = session.make_window(200, 150, 500, 400, "Beta", other);
  using Ids = std::vector<std::int64_t>;
  ASSERT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(b), std::int64_t(a)}; }));

  // Warm: nothing is asked of the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Listed warm = kept();
  // While the grab lasts the server handles no requests from other connections, so a check that
  // asks it anything blocks. XSync makes sure the grab has taken effect before the check starts.
  XGrabServer(session.display());
  XSync(session.display(), False);
  // Run on another thread so that a blocked check shows up as a timeout instead of hanging the
  // test.
  auto answer = std::async(std::launch::async, kept);
  const bool answered = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // Must come before answer.get(): a check still waiting for the server could not finish while the
  // grab is held.
  XUngrabServer(session.display());
  XSync(session.display(), False);
  EXPECT_TRUE(answered) << "a warm check waited for the server";
  EXPECT_EQ(answer.get(), warm);

  const std::string id_a = std::to_string(a);
  // The fields are gravity, x, y, width and height; -1 leaves a value as it is.
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", id_a, "-e", "0,600,420,-1,-1"}));
  EXPECT_TRUE(settles_to([&](const Listed& l) { return std::get<1>(entry_of(l, a)) == 600; }))
      << "moved by the window manager";
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", id_a, "-e", "0,-1,-1,700,350"}));
  // The listed width includes the frame, so a 700 wide window comes out wider than 700 by its side
  // borders.
  EXPECT_TRUE(settles_to([&](const Listed& l) { return std::get<3>(entry_of(l, a)) > 700; }))
      << "resized";
  XMoveWindow(session.display(), a, 50, 60);
  XSync(session.display(), False);
  // The manager has a say in where the frame ends up, so the test asks only that the window left x
  // 600.
  EXPECT_TRUE(settles_to([&](const Listed& l) { return std::get<1>(entry_of(l, a)) != 600; }))
      << "moved by the application";

  XRaiseWindow(session.display(), a);
  XSync(session.display(), False);
  EXPECT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(a), std::int64_t(b)}; }))
      << "raised";

  // Opacity runs from 0 to 0xFFFFFFFF, so 0x10000000 is about a sixteenth, or 6 percent.
  session.set_cardinals(b, "_NET_WM_WINDOW_OPACITY", {0x10000000});
  EXPECT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(a)}; }))
      << "made nearly transparent";
  session.set_cardinals(b, "_NET_WM_WINDOW_OPACITY", {long(0xFFFFFFFFL)});
  // Window b must be back before going on, because the desktop steps below tell the two windows
  // apart by which one is listed.
  ASSERT_TRUE(settles_to([&](const Listed& l) { return ids(l).size() == 2; }));

  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", id_a, "-t", "1"}));
  EXPECT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(b)}; }))
      << "sent to another desktop";
  // Now a is on the shown desktop and b is not, so the list turns over though neither window
  // changed.
  ASSERT_TRUE(session.run_client({"wmctrl", "-s", "1"}));
  EXPECT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(a)}; }))
      << "the shown desktop changed";
  ASSERT_TRUE(session.run_client({"wmctrl", "-s", "0"}));

  // Window a is still on desktop 1 while desktop 0 is shown, so closing b empties the list.
  XDestroyWindow(session.display(), b);
  XSync(session.display(), False);
  EXPECT_TRUE(settles_to([&](const Listed& l) { return l.empty(); })) << "closed";

  // One of our own windows is not followed, until its pid says it belongs to someone else.
  Window c = session.make_window(300, 300, 400, 300, "Gamma", ::getpid());
  EXPECT_TRUE(settles_to([&](const Listed& l) { return l.empty(); }));
  session.set_cardinals(c, "_NET_WM_PID", {other});
  EXPECT_TRUE(settles_to([&](const Listed& l) { return ids(l) == Ids{std::int64_t(c)}; }));
  // A move after the pid change shows that the window's geometry is followed too, not just its
  // appearance in the list.
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", std::to_string(c), "-e", "0,700,500,-1,-1"}));
  EXPECT_TRUE(settles_to([&](const Listed& l) { return std::get<1>(entry_of(l, c)) == 700; }))
      << "moved after it stopped being ours";
}

// A change that arrives while a check waits for one of its own reads counts in that check's
// answer, not the next one's. The server is held grabbed so the check is surely waiting when the
// other window changes.
TEST_F(X11Desktop, KeptStackAnswersWhatChangedDuringItsOwnReads) {
  start(true);
  const long other = ::getpid() + 1;
  Display* d = session.display();
  Window below = session.make_window(200, 150, 500, 400, "Below", other);
  Window front = session.make_window(100, 100, 400, 300, "Front", other);
  auto kept = [&] { return as_tuples(list_windows(*desktop, WINDOW_LIST_LIMIT)); };
  auto ids = [](const Listed& l) {
    std::vector<std::int64_t> out;
    for (const auto& e : l) out.push_back(std::get<0>(e));
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  ASSERT_TRUE(test::wait_until([&] { return ids(kept()) == Ids{std::int64_t(front), std::int64_t(below)}; }));
  // Takes in late events first, so that the opacity change below is what makes the next check
  // read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kept();

  // The front window is to be read again, so the next check waits for the server.
  session.set_cardinals(front, "_NET_WM_WINDOW_OPACITY", {long(0xFFFFFFFFL)});
  XGrabServer(d);
  XSync(d, False);
  auto answer = std::async(std::launch::async, kept);
  // Still unanswered after 300 ms means the check is blocked on the grabbed server.
  const bool waiting = answer.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  // Meanwhile the window below, already read, turns nearly transparent and leaves the list.
  session.set_cardinals(below, "_NET_WM_WINDOW_OPACITY", {0x10000000});
  // Released before the assertion below: leaving the test waits for the async task, which cannot
  // end while the server is grabbed.
  XUngrabServer(d);
  XSync(d, False);
  ASSERT_TRUE(waiting) << "the check did not wait for its read";
  // An answer that left the event for the next check would still hold both windows.
  EXPECT_EQ(ids(answer.get()), Ids{std::int64_t(front)});
}

// A monitor's new mode may make the window in front full screen; with no window manager to
// announce it, RandR's own notice tells.
TEST_F(X11Desktop, ToldOfMonitorsWithoutAWindowManager) {
  start(false);
  std::atomic<int> told{0};
  desktop->on_stack_change([&] { ++told; });
  // Reads the monitors and takes what is pending before the count is reset, so only the mode
  // change below is counted.
  ASSERT_TRUE(desktop->monitors());
  desktop->window_stack().take_events();
  told = 0;
  // A mode has to be defined, then added to the output, then selected. The numbers are the pixel
  // clock in MHz, four horizontal timings and four vertical ones; 1280 and 720 are the visible
  // size.
  ASSERT_TRUE(session.run_client({"xrandr", "--newmode", "1280x720", "74.48", "1280", "1336", "1472",
                                  "1664", "720", "721", "724", "746"}));
  ASSERT_TRUE(session.run_client({"xrandr", "--addmode", "screen", "1280x720"}));
  ASSERT_TRUE(session.run_client({"xrandr", "--output", "screen", "--mode", "1280x720"}));
  EXPECT_TRUE(test::wait_until([&] {
    // No main loop runs here, so the events have to be taken by hand on each round.
    desktop->window_stack().take_events();
    return told > 0;
  }, 2000));
}

// The stack says when what it hands out may have changed, and stays quiet otherwise: a window
// made, moved and closed, the scale; not a window's new title.
TEST_F(X11Desktop, ToldOfWindowChangesAndQuietWithout) {
  start(true);
  std::atomic<int> told{0};
  desktop->on_stack_change([&] { ++told; });
  // Uses up what earlier steps left behind, so that a late event is not counted for the next
  // change.
  auto settle = [&] {
    list_windows(*desktop, WINDOW_LIST_LIMIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    desktop->window_stack().take_events();
  };
  // The events a change brings are taken as a main loop takes them.
  auto told_of = [&](const std::function<void()>& change, int wait_ms = 2000) {
    settle();
    // Read after settle(), so only notices from this change raise the count above it.
    const int before = told;
    change();
    XSync(session.display(), False);
    return test::wait_until([&] {
      desktop->window_stack().take_events();
      return told > before;
    }, wait_ms);
  };
  const long other = ::getpid() + 1;
  Window a = None;
  EXPECT_TRUE(told_of([&] { a = session.make_window(100, 100, 400, 300, "Alpha", other); })) << "made";
  EXPECT_TRUE(told_of([&] {
    session.run_client({"wmctrl", "-i", "-r", std::to_string(a), "-e", "0,600,420,-1,-1"});
  })) << "moved";
  // Half a second is long enough for a word that would come.
  EXPECT_FALSE(told_of([&] { XStoreName(session.display(), a, "a new title"); }, 500)) << "retitled";
  EXPECT_FALSE(told_of([] {}, 500)) << "nothing happened";
  EXPECT_TRUE(told_of([&] { XDestroyWindow(session.display(), a); })) << "closed";
  EXPECT_TRUE(told_of([&] { desktop->set_scale(2); })) << "scaled";
  // The scale is already 2, so what the stack hands out stays the same and no notice is due.
  EXPECT_FALSE(told_of([&] { desktop->set_scale(2); }, 500)) << "the same scale again";
}

// Struts are read again only after an event that may change them: a strut set, changed, shown,
// hidden or gone; RandR's monitors are asked every time.
TEST_F(X11Desktop, KeptWorkAreaFollowsStrutsAndRandr) {
  start(true);
  // 0 stands for a failed read or for any number of monitors but one, and matches none of the
  // heights awaited below.
  auto work_height = [&] {
    auto m = desktop->monitors();
    return m && m->size() == 1 ? m->front().work_size.height : 0u;
  };
  ASSERT_TRUE(test::wait_until([&] { return work_height() == 1080; }));
  Window panel = bottom_panel();
  EXPECT_TRUE(test::wait_until([&] { return work_height() == 1040; })) << "a panel appeared";
  // The window itself stays 40 high; the work area goes by the strut: 1080 - 60 = 1020.
  session.set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 1919});
  EXPECT_TRUE(test::wait_until([&] { return work_height() == 1020; })) << "its strut changed";

  // The strut property stays on the hidden window but must not count while it is unmapped. Mapping
  // it again brings back 1020 without setting the strut anew.
  XUnmapWindow(session.display(), panel);
  XSync(session.display(), False);
  EXPECT_TRUE(test::wait_until([&] { return work_height() == 1080; })) << "the panel was hidden";
  XMapWindow(session.display(), panel);
  XSync(session.display(), False);
  EXPECT_TRUE(test::wait_until([&] { return work_height() == 1020; })) << "shown again";
  XDestroyWindow(session.display(), panel);
  XSync(session.display(), False);
  EXPECT_TRUE(test::wait_until([&] { return work_height() == 1080; })) << "the panel closed";

  ASSERT_TRUE(session.run_client({"xrandr", "--setmonitor", "LEFT", "960/254x1080/286+0+0", "none"}));
  ASSERT_TRUE(session.run_client({"xrandr", "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}));
  EXPECT_TRUE(test::wait_until([&] {
    auto m = desktop->monitors();
    return m && m->size() >= 2;
  })) << "RandR monitors added";
}

TEST_F(X11Desktop, FullScreenCountsButMaximisedBesideAPanelDoesNot) {
  start(true);
  bottom_panel();
  Window w = session.make_window(100, 100, 400, 300, "XTerm", ::getpid() + 1);
  auto busy = [&] {
    auto front = evaluate_front_window(*desktop);
    return front && front->fullscreen;
  };
  // 0 when there is no front window, so waiting for a height also waits for the window.
  auto front_height = [&] {
    auto front = evaluate_front_window(*desktop);
    return front ? front->height : 0.0;
  };
  const std::string id = std::to_string(w);
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"}));
  // Waits for the maximised height, 1080 less the panel's 40, before asking busy(). Asked earlier,
  // the check would pass on the window's first small size and prove nothing.
  ASSERT_TRUE(test::wait_until([&] { return front_height() == 1040; })) << front_height();
  EXPECT_FALSE(busy());
  ASSERT_TRUE(session.run_client({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}));
  EXPECT_TRUE(test::wait_until(busy));
}

TEST_F(X11Desktop, CursorButtonAndIdleTime) {
  start(false);
  if (!test::program_exists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(session.run_client({"xdotool", "mousedown", "1"}));
  EXPECT_EQ(desktop->left_button_down().value(), true);
  ASSERT_TRUE(session.run_client({"xdotool", "mouseup", "1"}));
  EXPECT_EQ(desktop->left_button_down().value(), false);

  // A little over a second, to leave room above the 1.0 expected below.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto idle = desktop->idle_seconds();
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_GE(*idle, 1.0);
  ASSERT_TRUE(session.run_client({"xdotool", "mousemove", "300", "300"}));
  // Compared with the earlier reading instead of a fixed limit, since starting xdotool takes time
  // of its own.
  EXPECT_LT(desktop->idle_seconds().value(), *idle);
}

TEST_F(X11Desktop, CursorSeenFromAWindowByItsId) {
  start(true);
  if (!test::program_exists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // Carries our own pid: a window asked for by id is answered even though the list leaves it out.
  Window w = session.make_window(300, 200, 260, 300, "Pet", ::getpid());
  auto extents = frame_extents(w);
  ASSERT_TRUE(session.run_client({"xdotool", "mousemove", "123", "45"}));
  auto pointer = desktop->pointer_over(w);
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_TRUE(pointer->viewable);
  EXPECT_TRUE(desktop->viewable(w).value());
  // The inner size is the client area, without the frame.
  EXPECT_EQ(pointer->inner.width, 260u);
  EXPECT_EQ(pointer->inner.height, 300u);
  // From the frame's corner: the cursor on the root less the window's place, plus the frame.
  int x = 0, y = 0;
  Window child;
  // Gives the root position of the client area's corner; taking off the left and top extents leads
  // to the frame's corner. With the client at 301,220 and extents of 1 and 20, the frame starts at
  // 300,200 and the cursor at 123,45 is seen at -177,-155.
  XTranslateCoordinates(session.display(), w, DefaultRootWindow(session.display()), 0, 0, &x, &y, &child);
  EXPECT_EQ(pointer->cursor.x, 123 - (x - extents[0]));
  EXPECT_EQ(pointer->cursor.y, 45 - (y - extents[2]));

  XUnmapWindow(session.display(), w);
  XSync(session.display(), False);
  EXPECT_TRUE(test::wait_until([&] { return !desktop->viewable(w).value(); }));
  // A hidden window still gets an answer, one that says it is not viewable. A destroyed one, or
  // the id 0, gets no answer at all.
  EXPECT_FALSE(desktop->pointer_over(w)->viewable);
  XDestroyWindow(session.display(), w);
  XSync(session.display(), False);
  EXPECT_FALSE(desktop->pointer_over(w));
  EXPECT_FALSE(desktop->viewable(w));
  EXPECT_FALSE(desktop->pointer_over(0));
  EXPECT_FALSE(desktop->viewable(0));
}

// A session bus of its own with a scriptable screen saver on it.
class ScreenLock : public ::testing::Test {
 protected:
  // Sets up the bus in a fresh directory and points this process at it, since the lock check runs
  // in this process.
  void SetUp() override {
    if (!test::program_exists("dbus-daemon") || ::access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "dbus-daemon or python3 missing";
    char tmpl[] = "/tmp/mv-lock-XXXXXX";
    dir = ::mkdtemp(tmpl);
    address = "unix:path=" + (dir / "bus").string();
    // --nofork keeps the daemon under the pid that was spawned, which is the one TearDown() stops.
    bus = test::spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    // The socket file shows that the daemon has set up its address.
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir / "bus"); }));
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old) saved = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // Stops the service before the bus it is connected to, then puts the environment back.
  void TearDown() override {
    test::stop(service);
    test::stop(bus);
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    // dir is empty when SetUp() skipped before making it. The error code overload keeps a failed
    // removal from throwing.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Replaces the running service, so one mode is on the bus at a time. The ready file is named
  // after the mode, so one left by an earlier mode does not end the wait too soon.
  void start_service(const char* mode) {
    test::stop(service);
    auto ready = dir / (std::string("ready-") + mode);
    auto script = std::filesystem::path(__FILE__).parent_path() / "fake_screensaver.py";
    service = test::spawn({"/usr/bin/python3", script.string(), mode, ready.string()},
                          {"DBUS_SESSION_BUS_ADDRESS=" + address});
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(ready); }));
  }

  std::filesystem::path dir;
  std::string address;
  // Empty when the variable was not set, which differs from set to an empty string.
  std::optional<std::string> saved;
  pid_t bus = -1, service = -1;
};

TEST_F(ScreenLock, FollowsTheScreenSaverAndReadsAnyFailureAsUnlocked) {
  // The bus is up but no service has been started on it yet.
  EXPECT_FALSE(shell::session_screen_locked()) << "nobody answers";
  start_service("true");
  EXPECT_TRUE(shell::session_screen_locked());
  start_service("false");
  EXPECT_FALSE(shell::session_screen_locked());
  // The call has to give up by itself here and report unlocked; otherwise the test would hang.
  start_service("hang");
  EXPECT_FALSE(shell::session_screen_locked()) << "a service that never answers";
}

}  // namespace
}  // namespace mv
