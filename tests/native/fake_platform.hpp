/*
 * Stands in for the desktop platform in unit tests. FakePlatform owns one fake per subsystem,
 * hands them to a shell::Platform and builds an App on top, so a test drives the App and then
 * reads the fakes' public fields. Failures are chosen through fields too: a set of operation
 * names, a flag or a text. Nothing posted to the main thread runs by itself; the test has to call
 * drain() or run_timed().
 */
#pragma once
// In-memory platform for unit tests: records what the program asked of it and answers from
// fields the test sets. Each subsystem's fake lives in its own header beside this one.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "config/app_context.hpp"
#include "fake_desktop.hpp"
#include "fake_https.hpp"
#include "fake_tray.hpp"
#include "shell/platform.hpp"

namespace mv::test {

struct FakeWindow {
  bool visible = false;
  bool focused = false;
  bool focusable = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  shell::InputArea input_area = shell::InputArea::whole_window;
  std::vector<shell::InputRect> input_rects;
  // Position before scaling. outer_position multiplies it by scale, so x = 100 at scale 1.5 is
  // reported as 150, while size is returned as it stands.
  double x = 0, y = 0;
  shell::PhysicalSize size{260, 300};
  double scale = 1.0;
  unsigned long xid = 0;  // what native_id answers
};

// Keeps windows by label. Most operations pass through act(), which records the call, applies a
// chosen failure and checks that the label exists before it touches the window.
class FakeWindows : public shell::Windows {
 public:
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted;
  std::vector<std::string> calls;  // "show bind", "focus bind", ...
  // Entries must match the text act() builds from its own operation names, such as "on_top pet" or
  // "move pet", not the method names. Events have no label, so their entry is just "emit".
  std::set<std::string, std::less<>> failing;  // operations that fail: "show bind"

  FakeWindows() {
    // Indexing creates each window with default values. A label outside this list fails with
    // "window not found" until a test adds it.
    for (auto l : {"pet", "visitor", "bind", "settings"}) windows[l];
    windows["pet"].visible = true;
  }

  bool exists(std::string_view label) override { return windows.count(label) > 0; }
  Status show(std::string_view l) override {
    return act("show", l, [](FakeWindow& w) { w.visible = true; });
  }
  Status hide(std::string_view l) override {
    return act("hide", l, [](FakeWindow& w) { w.visible = false; });
  }
  Status focus(std::string_view l) override {
    return act("focus", l, [](FakeWindow& w) { w.focused = true; });
  }
  Status set_focusable(std::string_view l, bool v) override {
    return act("focusable", l, [v](FakeWindow& w) { w.focusable = v; });
  }
  Status set_always_on_top(std::string_view l, bool v) override {
    return act("on_top", l, [v](FakeWindow& w) { w.always_on_top = v; });
  }
  Status set_visible_on_all_workspaces(std::string_view l, bool v) override {
    return act("all_workspaces", l, [v](FakeWindow& w) { w.all_workspaces = v; });
  }
  Status set_input_area(std::string_view l, shell::InputArea area) override {
    return act("input_area", l, [area](FakeWindow& w) { w.input_area = area; });
  }
  Status set_input_rects(std::string_view l, std::vector<shell::InputRect> rects) override {
    // Capturing by reference is fine because act() runs the function before it returns. After a
    // failure the window keeps its old rectangles.
    return act("input_rects", l, [&rects](FakeWindow& w) { w.input_rects = std::move(rects); });
  }
  Status set_position(std::string_view l, double x, double y) override {
    return act("move", l, [x, y](FakeWindow& w) { w.x = x, w.y = y; });
  }
  Result<bool> is_visible(std::string_view l) override {
    // The empty function changes nothing, but going through act() lets a query be recorded and
    // told to fail. Once it succeeds the label is known to exist, so the find below needs no
    // check.
    if (auto s = act("is_visible", l, [](FakeWindow&) {}); !s) return fail(s.error());
    return windows.find(l)->second.visible;
  }
  Result<shell::PhysicalPosition> outer_position(std::string_view l) override {
    if (auto s = act("outer_position", l, [](FakeWindow&) {}); !s) return fail(s.error());
    auto& w = windows.find(l)->second;
    // The cast drops the fraction towards zero: 10.5 at scale 1 gives 10.
    return shell::PhysicalPosition{static_cast<int>(w.x * w.scale), static_cast<int>(w.y * w.scale)};
  }
  Result<shell::PhysicalSize> inner_size(std::string_view l) override {
    if (auto s = act("inner_size", l, [](FakeWindow&) {}); !s) return fail(s.error());
    return windows.find(l)->second.size;
  }
  Result<double> scale_factor(std::string_view l) override {
    if (auto s = act("scale_factor", l, [](FakeWindow&) {}); !s) return fail(s.error());
    return windows.find(l)->second.scale;
  }
  // Bypasses act(): the query is not recorded, cannot be told to fail, and answers 0 for an
  // unknown label.
  unsigned long native_id(std::string_view l) override {
    auto it = windows.find(l);
    return it == windows.end() ? 0 : it->second.xid;
  }
  std::map<std::string, std::function<void()>, std::less<>> close_handlers;
  Status on_close_requested(std::string_view l, std::function<void()> handler) override {
    if (auto s = act("on_close", l, [](FakeWindow&) {}); !s) return s;
    // A later handler for the same window replaces the earlier one. Tests call the stored handler
    // to imitate a close request.
    close_handlers[std::string(l)] = std::move(handler);
    return done();
  }
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // A failed event is not added to emitted, and events never appear in calls.
    if (failing.count("emit")) return fail("emit failed");
    emitted.emplace_back(std::string(event), payload);
    return done();
  }

 private:
  template <class Fn>
  Status act(std::string_view op, std::string_view label, Fn&& fn) {
    std::string call = std::string(op) + " " + std::string(label);
    // Recorded before the checks, so calls also lists attempts that failed or named no window.
    calls.push_back(call);
    if (failing.count(call)) return fail(call + " failed");
    auto it = windows.find(label);
    if (it == windows.end()) return fail("window not found");
    fn(it->second);
    return done();
  }
};

// Runs posted work when the test drains it, on the test's own thread.
class FakeMainThread : public shell::MainThread {
 public:
  std::deque<std::function<void()>> queue;
  std::mutex mutex;
  // True on whatever thread asks, so code that checks it behaves as if it were already on the main
  // thread.
  bool is_current() const override { return true; }
  bool post(std::function<void()> fn) override {
    // Worker threads may post while the test drains, so the queue is touched only under the lock.
    std::lock_guard lock(mutex);
    queue.push_back(std::move(fn));
    return true;
  }
  // Work posted for later, with its delay; run_timed runs it in the order it falls due.
  std::vector<std::pair<unsigned, std::function<void()>>> timed;
  bool post_after(unsigned delay_ms, std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    timed.emplace_back(delay_ms, std::move(fn));
    return true;
  }
  // Runs the work due within `ms`, earliest first, and keeps the rest.
  void run_timed(unsigned ms = ~0u) {
    // Due work is moved out under the lock and run after it is released, so a function may post
    // again without deadlock. Anything it posts waits for the next call.
    std::vector<std::pair<unsigned, std::function<void()>>> due;
    {
      std::lock_guard lock(mutex);
      // A stable sort keeps the posting order among equal delays.
      std::stable_sort(timed.begin(), timed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      auto split = std::find_if(timed.begin(), timed.end(), [ms](const auto& t) { return t.first > ms; });
      due.assign(std::make_move_iterator(timed.begin()), std::make_move_iterator(split));
      timed.erase(timed.begin(), split);
      // Time moves on for the rest: with delays 100 and 250, run_timed(100) runs the first and
      // leaves the second at 150. Everything left is greater than ms, so the subtraction cannot
      // wrap.
      for (auto& t : timed) t.first -= ms;
    }
    for (auto& [delay, fn] : due) fn();
  }
  void drain() {
    // Takes one function at a time and runs it unlocked, so work posted by that function runs in
    // the same drain. A function that always posts itself again would keep this loop going
    // forever.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
  // Throwing keeps the promise not to return without ending the test process; a test catches
  // ExitCalled and reads the code.
  [[noreturn]] void exit(int code) override { throw ExitCalled{code}; }
  struct ExitCalled {
    int code;
  };
};

// Items are keyed by the pair of strings. Setting denied makes reading, writing and removing all
// fail and leaves the items as they were.
class FakeKeychain : public shell::Keychain {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool denied = false;
  Result<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
    if (denied) return fail("KEYCHAIN_DENIED");
    auto it = items.find({s, a});
    // A missing item is a successful read with no value, which callers must tell apart from a
    // refused one.
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(const std::string& s, const std::string& a, const std::string& v) override {
    if (denied) return fail("KEYCHAIN_DENIED");
    items[{s, a}] = v;
    return done();
  }
  Status remove(const std::string& s, const std::string& a) override {
    if (denied) return fail("KEYCHAIN_DENIED");
    // Removing an item that is not there succeeds too.
    items.erase({s, a});
    return done();
  }
};

class FakeAutostart : public shell::Autostart {
 public:
  bool enabled = false;
  // While this is not empty, the query and both changes fail with it, and enabled keeps its value.
  std::string failure;
  Result<bool> is_enabled() override {
    if (!failure.empty()) return fail(failure);
    return enabled;
  }
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }

 private:
  Status set(bool v) {
    if (!failure.empty()) return fail(failure);
    enabled = v;
    return done();
  }
};

class FakeLinks : public shell::LinkOpener {
 public:
  std::vector<std::string> opened;
  std::string failure;
  Status open(const std::string& url) override {
    // A refused link is not added to opened.
    if (!failure.empty()) return fail(failure);
    opened.push_back(url);
    return done();
  }
};

// A whole platform of fakes with folders under a fresh temporary directory.
struct FakePlatform {
  // Members are initialised in the order declared here. The fakes and root come before platform,
  // and platform and context before app, because each is built from those above it.
  FakeWindows windows;
  FakeMainThread main;
  shell::TaskPool tasks{2};
  FakeKeychain keychain;
  FakeAutostart autostart;
  FakeLinks links;
  FakeTray tray;
  FakeHttps https;
  FakeDesktop desktop;
  std::filesystem::path root;
  shell::Platform platform;
  AppContext context;
  App app;

  FakePlatform()
      : root(make_root()),
        platform{windows, main,  tasks,   keychain, autostart, links,
                 tray,    https, desktop, {root / "data", root / "log", root / "run", root / "config"}},
        context(build_app_context(embedded_assets())),
        app{platform, context, std::make_shared<PetState>()} {}
  ~FakePlatform() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

 private:
  static std::filesystem::path make_root() {
    // mkdtemp replaces the six X characters in place, so it needs this writable copy; the returned
    // pointer refers to it and is turned into a path before the string goes away.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mvtest-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }
};

}  // namespace mv::test
