/*
 * Answers questions about monitors, the pointer and idle time over one Xlib connection, and hands
 * those about the window stack and current desktop to X11WindowStack. X11Desktop::open sets up
 * both and finds out which extensions the server has. Methods that use x_ hold mutex_ for their
 * whole run of requests; the helpers in the unnamed namespace take no lock and rely on the caller
 * holding it. Monitor queries fetch the stack's change count before locking, and list_monitors
 * uses it to decide whether its cached struts and work area still hold.
 */
#include "shell/x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <map>

#include "shell/x11_desktop_connection.hpp"
#include "shell/x11_properties.hpp"
#include "shell/x11_screen_lock.hpp"
#include "shell/x11_window_stack.hpp"
#include "shell/x11_work_area.hpp"

namespace mv::shell {
namespace {

constexpr long MAX_CLIENTS = 4096;

using Conn = X11Desktop::Connection;

PhysicalSize screen_size(const Conn& x) {
  const int screen = DefaultScreen(x.display.get());
  return {unsigned(DisplayWidth(x.display.get(), screen)),
          unsigned(DisplayHeight(x.display.get(), screen))};
}

// A property that is missing or unreadable counts as an empty list, so callers simply loop over
// nothing.
std::vector<unsigned long> client_list(const Conn& x, Atom which) {
  return read_longs(x.display.get(), x.root, which, XA_WINDOW, MAX_CLIENTS)
      .value_or(std::vector<unsigned long>{});
}

bool viewable(const Conn& x, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(x.display.get(), w, &a) && a.map_state == IsViewable;
}

std::vector<Strut> struts(const Conn& x) {
  std::vector<Strut> out;
  const PhysicalSize screen = screen_size(x);
  for (unsigned long w : client_list(x, x.atom.client_list)) {
    // A window that is not on screen reserves no space, so a hidden panel must not shrink the work
    // area.
    if (!viewable(x, w)) continue;
    // The 12-value form comes first and the older 4-value form is read only when it is absent;
    // reading both would count one panel twice.
    auto values = read_longs(x.display.get(), w, x.atom.strut_partial, XA_CARDINAL, 12);
    if (!values) values = read_longs(x.display.get(), w, x.atom.strut, XA_CARDINAL, 4);
    if (!values) continue;
    if (auto s = strut_from_values(*values, screen)) out.push_back(*s);
  }
  return out;
}

// The window manager's work area of the shown desktop, when it publishes one.
std::optional<PhysicalRect> published_work_area(const Conn& x) {
  // Each desktop has four values: x, y, width, height. The limit leaves room for 64 desktops.
  auto all = read_longs(x.display.get(), x.root, x.atom.workarea, XA_CARDINAL, 4 * 64);
  if (!all || all->size() < 4) return std::nullopt;
  std::size_t desktop =
      read_long(x.display.get(), x.root, x.atom.current_desktop, XA_CARDINAL).value_or(0);
  // A list too short for the current desktop falls back to the first entry. With 8 values, desktop
  // 1 needs 8 and is read from index 4; desktop 2 would need 12 and becomes 0.
  if ((desktop + 1) * 4 > all->size()) desktop = 0;
  const auto* v = all->data() + desktop * 4;
  // The values arrive as unsigned longs; going through long first brings back the sign of a
  // negative x or y.
  return PhysicalRect{{int(long(v[0])), int(long(v[1]))}, {unsigned(v[2]), unsigned(v[3])}};
}

// An atom keeps its name as long as the server runs, so cached names never go stale. A failed
// lookup returns an empty name and is not cached, so it is tried again next time.
std::string atom_name(Conn& x, Atom atom) {
  if (atom == None) return "";
  if (auto known = x.atom_names.find(atom); known != x.atom_names.end()) return known->second;
  char* name = XGetAtomName(x.display.get(), atom);
  if (!name) return "";
  std::string out(name);
  XFree(name);
  x.atom_names.emplace(atom, out);
  return out;
}

struct RawMonitor {
  std::optional<std::string> name;
  PhysicalRect rect;
  bool primary = false;
};

// Never returns an empty list: no monitor support, a failed query and a count of zero all end in
// the single whole-screen entry, marked primary. The connection is not const because atom_name
// adds to its cache.
std::vector<RawMonitor> raw_monitors(Conn& x) {
  std::vector<RawMonitor> out;
  if (x.randr_monitors) {
    int count = 0;
    // True asks for active monitors only. The list belongs to Xlib and is freed after the copy; it
    // may be null, which the loop condition also covers.
    XRRMonitorInfo* list = XRRGetMonitors(x.display.get(), x.root, True, &count);
    for (int i = 0; list && i < count; ++i) {
      const auto& m = list[i];
      std::string name = atom_name(x, m.name);
      out.push_back({name.empty() ? std::nullopt : std::optional<std::string>(name),
                     {{m.x, m.y}, {unsigned(m.width), unsigned(m.height)}},
                     m.primary != 0});
    }
    if (list) XRRFreeMonitors(list);
  }
  // Without RandR the whole screen is the one monitor.
  if (out.empty()) out.push_back({std::nullopt, {{0, 0}, screen_size(x)}, true});
  return out;
}

// primary is an index into monitors, not a copy, so it has meaning only beside this same list.
struct ListedMonitors {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
};

// screen_changes: the window stack's count of events that may change struts or the published
// work area, taken before this call.
ListedMonitors list_monitors(Conn& x, double scale, std::uint64_t screen_changes) {
  const auto raw = raw_monitors(x);
  // Compared for inequality, not order: a thread that took its count earlier may get the lock
  // later and store the older number. The next caller then sees a difference and reads again,
  // which costs requests but never leaves old values in use. Reading the struts takes several
  // requests per window, hence the cache.
  if (x.reserved.changes != screen_changes) {
    x.reserved.struts = struts(x);
    x.reserved.published = published_work_area(x);
    x.reserved.changes = screen_changes;
  }
  const auto& reserved = x.reserved.struts;
  const PhysicalSize screen = screen_size(x);
  // With one monitor the manager's own figure is exact and also covers space it keeps for
  // itself; with several it spans them all, so only the struts can say which one loses what.
  const auto published = raw.size() == 1 ? x.reserved.published : std::nullopt;
  ListedMonitors out;
  for (const auto& m : raw) {
    PhysicalRect work = reduce_by_struts(m.rect, reserved, screen);
    // Both limits apply, so the overlap is kept. Struts leaving y 0 to 1040 and a published area
    // from 30 to 1080 give 30 to 1040. Without an overlap the strut result stands.
    if (published)
      if (auto both = intersect(work, *published)) work = *both;
    // The size before push_back is the index this monitor is about to get. Only the first one
    // marked primary counts.
    if (m.primary && !out.primary) out.primary = out.monitors.size();
    out.monitors.push_back(
        Monitor{m.name, m.rect.position, m.rect.size, work.position, work.size, scale});
  }
  // No monitor named primary: the first stands in, as the toolkit does.
  if (!out.primary && !out.monitors.empty()) out.primary = 0;
  return out;
}

}  // namespace

// Either both connections open or the call fails; the unique_ptrs close whatever was opened before
// a failure. An empty name becomes null, which makes Xlib read $DISPLAY.
Result<std::unique_ptr<X11Desktop>> X11Desktop::open(const std::string& display_name, double scale) {
  auto x = std::make_unique<Connection>();
  x->display.reset(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
  if (!x->display) return fail("cannot open the X display");
  Display* d = x->display.get();
  x->root = DefaultRootWindow(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5: 1.4 is refused, 1.5 and 2.0 pass. The version is asked only
  // once the extension is known to exist.
  x->randr_monitors = XRRQueryExtension(d, &event_base, &error_base) &&
                      XRRQueryVersion(d, &major, &minor) &&
                      (major > 1 || (major == 1 && minor >= 5));
  x->screensaver = XScreenSaverQueryExtension(d, &event_base, &error_base);
  // False creates an atom that does not exist yet, so a window manager that starts later and sets
  // these properties uses the same atoms.
  auto intern = [d](const char* name) { return XInternAtom(d, name, False); };
  auto& a = x->atom;
  a.client_list = intern("_NET_CLIENT_LIST");
  a.current_desktop = intern("_NET_CURRENT_DESKTOP");
  a.frame_extents = intern("_NET_FRAME_EXTENTS");
  a.strut = intern("_NET_WM_STRUT");
  a.strut_partial = intern("_NET_WM_STRUT_PARTIAL");
  a.workarea = intern("_NET_WORKAREA");
  auto stack = X11WindowStack::open(display_name);
  if (!stack) return fail("cannot open the X display");
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(x), std::move(stack), scale));
}

X11Desktop::X11Desktop(std::unique_ptr<Connection> connection,
                       std::unique_ptr<X11WindowStack> stack, double scale)
    : x_(std::move(connection)), stack_(std::move(stack)), scale_(scale) {}

X11Desktop::~X11Desktop() = default;

Result<std::vector<Monitor>> X11Desktop::monitors() {
  // Taken before the reads: a change arriving during them leaves the stored count behind, and the
  // next call reads again. Taken afterwards, it could mark old values as current.
  const std::uint64_t changes = stack_->screen_changes();
  std::lock_guard lock(mutex_);
  return list_monitors(*x_, scale_.load(), changes).monitors;
}

Result<std::optional<Monitor>> X11Desktop::primary_monitor() {
  const std::uint64_t changes = stack_->screen_changes();
  std::lock_guard lock(mutex_);
  auto listed = list_monitors(*x_, scale_.load(), changes);
  if (!listed.primary) return std::optional<Monitor>{};
  return std::optional<Monitor>{listed.monitors[*listed.primary]};
}

// The mask starts at zero, so a query that fills in nothing reads as not pressed.
Result<bool> X11Desktop::left_button_down() {
  std::lock_guard lock(mutex_);
  Window root = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  // The button mask is valid even when the pointer is on another screen.
  XQueryPointer(x_->display.get(), x_->root, &root, &child, &root_x, &root_y, &win_x, &win_y,
                &mask);
  return (mask & Button1Mask) != 0;
}

// IsViewable needs the window and all its ancestors mapped, so a mapped window inside an unmapped
// parent gives false. Id 0 is None and is refused without a request.
Result<bool> X11Desktop::viewable(unsigned long window_id) {
  if (window_id == 0) return fail("window not found");
  std::lock_guard lock(mutex_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_->display.get(), window_id, &a)) return fail("window not found");
  return a.map_state == IsViewable;
}

Result<WindowPointer> X11Desktop::pointer_over(unsigned long window_id) {
  if (window_id == 0) return fail("window not found");
  std::lock_guard lock(mutex_);
  Display* d = x_->display.get();
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window_id, &a)) return fail("window not found");
  // Asked of the window itself, the server answers the cursor relative to it: one round trip
  // in place of the cursor on the root plus the window's place on the root.
  Window root = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, window_id, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return fail("the cursor is on another screen");
  long left = 0, top = 0;
  // The extents come as left, right, top, bottom, hence indexes 0 and 2. They move the origin to
  // the frame's outer corner: a cursor at (10, 5) in the window with extents 1, 1, 30, 1 gives
  // (11, 35). Without the property both stay 0.
  if (auto e = read_longs(d, window_id, x_->atom.frame_extents, XA_CARDINAL, 4); e && e->size() == 4)
    left = long((*e)[0]), top = long((*e)[2]);
  return WindowPointer{a.map_state == IsViewable,
                       {int(win_x + left), int(win_y + top)},
                       {unsigned(a.width), unsigned(a.height)}};
}

// exchange stores and compares in one step, so of two threads setting the same new scale only one
// sends the notice. Setting 2.0 over 2.0 sends none.
void X11Desktop::set_scale(double scale) {
  // Sizes and places of the listed windows are read in logical pixels.
  if (scale_.exchange(scale) != scale) stack_->tell_change();
}

void X11Desktop::on_stack_change(std::function<void()> listener) {
  stack_->set_change_listener(std::move(listener));
}

std::optional<std::uint32_t> X11Desktop::current_desktop() { return stack_->current_desktop(); }

// Runs without mutex_, since the stack does not use x_; the same goes for the other calls handed
// to stack_.
void X11Desktop::visit_stack(const std::function<bool(const StackWindow&)>& visit) {
  stack_->visit(visit);
}

bool X11Desktop::screen_locked() { return session_screen_locked(); }

Result<double> X11Desktop::idle_seconds() {
  std::lock_guard lock(mutex_);
  if (!x_->screensaver) return fail("the X server keeps no idle time");
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return fail("out of memory");
  const bool ok = XScreenSaverQueryInfo(x_->display.get(), x_->root, info);
  // The server counts in milliseconds, so 2500 gives 2.5. The value is copied out before XFree,
  // and ok is tested after it so that both outcomes release info.
  const double seconds = double(info->idle) / 1000.0;
  XFree(info);
  if (!ok) return fail("the X server keeps no idle time");
  return seconds;
}

}  // namespace mv::shell
