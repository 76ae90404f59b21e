#include "shell/x11_window_stack.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>

#include "shell/x11_properties.hpp"

namespace mv::shell {

namespace {

constexpr long MAX_CLIENTS = 4096;
constexpr long MAX_CLASS_BYTES = 1024;
// Everything about a client that is read, and its frames' moves and maps.
constexpr long CLIENT_EVENTS = PropertyChangeMask | StructureNotifyMask;

std::int64_t pid_from_server(Display* d, Window w) {
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::int64_t pid = -1;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid < 0; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

// The window's parent, or None when it vanished or is the root.
Window parent_of(Display* d, Window w) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
  if (children) XFree(children);
  return parent == root ? None : parent;
}

}  // namespace

std::unique_ptr<X11WindowStack> X11WindowStack::open(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!d) return nullptr;
  int event_base = 0, error_base = 0;
  const bool xres = XResQueryExtension(d, &event_base, &error_base);
  int randr_event_base = -1;
  if (XRRQueryExtension(d, &event_base, &error_base)) randr_event_base = event_base;
  return std::unique_ptr<X11WindowStack>(new X11WindowStack(d, xres, randr_event_base));
}

X11WindowStack::X11WindowStack(Display* display, bool xres, int randr_event_base)
    : display_(display),
      root_(DefaultRootWindow(display)),
      xres_(xres),
      randr_event_base_(randr_event_base) {
  auto intern = [this](const char* name) { return XInternAtom(display_, name, False); };
  atom_ = Atoms{intern("_NET_CLIENT_LIST_STACKING"), intern("_NET_WM_WINDOW_TYPE"),
                intern("_NET_WM_WINDOW_TYPE_NORMAL"),  intern("_NET_WM_WINDOW_TYPE_DIALOG"),
                intern("_NET_WM_STATE"),               intern("_NET_WM_STATE_ABOVE"),
                intern("_NET_WM_STATE_BELOW"),         intern("_NET_WM_DESKTOP"),
                intern("_NET_CURRENT_DESKTOP"),        intern("_NET_WM_WINDOW_OPACITY"),
                intern("_NET_FRAME_EXTENTS"),          intern("_NET_WM_PID"),
                intern("_NET_CLIENT_LIST"),            intern("_NET_WORKAREA"),
                intern("_NET_WM_STRUT"),               intern("_NET_WM_STRUT_PARTIAL")};
  // Selected before the first read, so no change of the stack or the desktop goes unseen.
  XSelectInput(display_, root_, PropertyChangeMask);
  // Monitors change the full-screen test, and without a window manager nothing else says so.
  if (randr_event_base_ >= 0)
    XRRSelectInput(display_, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                                        RROutputChangeNotifyMask);
}

X11WindowStack::~X11WindowStack() { XCloseDisplay(display_); }

int X11WindowStack::fd() const { return ConnectionNumber(display_); }

void X11WindowStack::take_events() {
  std::lock_guard lock(mutex_);
  handle_queued();
}

void X11WindowStack::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(listener);
}

void X11WindowStack::tell_change() {
  std::lock_guard lock(mutex_);
  if (changed_) changed_();
}

void X11WindowStack::handle_queued() {
  // XPending reads what the socket holds without waiting; events read during a round trip
  // wait in the queue and are taken here too.
  bool changed = false;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    changed = handle(event) || changed;
  }
  if (changed && changed_) changed_();
}

// Events that arrive while a read waits for its reply are only queued: handled after the reads,
// they may make stale what was just read or what this call read before. Reading until nothing
// is stale makes the answer the one a fresh read would give. A client that changes its window
// faster than the reads go cannot hold a call for ever: after a few rounds it answers.
// Windows are read only for a call that hands them out.
void X11WindowStack::settle(bool windows) {
  constexpr int MAX_ROUNDS = 8;
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    handle_queued();
    bool read = false;
    if (stack_stale_) refresh_stack(), read = true;
    if (desktop_stale_) {
      auto desktop = read_long(display_, root_, atom_.current_desktop, XA_CARDINAL);
      desktop_ = desktop ? std::optional<std::uint32_t>(std::uint32_t(*desktop)) : std::nullopt;
      desktop_stale_ = false;
      read = true;
    }
    if (windows)
      for (auto& [client, entry] : entries_)
        if (entry.stale) refresh(client, entry), read = true;
    if (!read) return;
  }
}

// True when the event may change the windows handed out or the monitors they are compared with.
bool X11WindowStack::handle(const XEvent& event) {
  switch (event.type) {
    case PropertyNotify: {
      const auto& p = event.xproperty;
      if (p.window == root_) {
        if (p.atom == atom_.client_list_stacking) stack_stale_ = true;
        if (p.atom == atom_.current_desktop) desktop_stale_ = true;
        const bool screen =
            p.atom == atom_.current_desktop || p.atom == atom_.client_list || p.atom == atom_.workarea;
        if (screen) ++screen_changes_;
        return screen || p.atom == atom_.client_list_stacking;
      }
      const bool strut = p.atom == atom_.strut || p.atom == atom_.strut_partial;
      if (strut) ++screen_changes_;
      const Atom read[] = {atom_.window_type, atom_.state,         atom_.wm_desktop, atom_.opacity,
                           atom_.frame_extents, atom_.pid, XA_WM_CLASS};
      const bool read_again = std::find(std::begin(read), std::end(read), p.atom) != std::end(read);
      if (read_again) stale_for(p.window);
      return strut || read_again;
    }
    case ReparentNotify:
      ++screen_changes_;
      // A frame put around or taken off: the windows above the client change.
      if (auto it = client_of_ancestor_.find(event.xreparent.event); it != client_of_ancestor_.end())
        rewatch(it->second);
      rewatch(event.xreparent.event);
      return true;
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
      // A shown or hidden window may reserve space at a screen edge.
      ++screen_changes_;
      [[fallthrough]];
    case ConfigureNotify:
      // For these, xany.window is the window whose events were selected.
      stale_for(event.xany.window);
      return true;
    default:
      // Only RandR's notifications come besides those above.
      return randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                        event.type == randr_event_base_ + RRNotify);
  }
}

void X11WindowStack::stale_for(Window window) {
  if (auto it = entries_.find(window); it != entries_.end()) {
    it->second.stale = true;
    return;
  }
  if (auto it = client_of_ancestor_.find(window); it != client_of_ancestor_.end())
    if (auto e = entries_.find(it->second); e != entries_.end()) e->second.stale = true;
}

void X11WindowStack::refresh_stack() {
  stack_ = read_longs(display_, root_, atom_.client_list_stacking, XA_WINDOW, MAX_CLIENTS)
               .value_or(std::vector<unsigned long>{});
  stack_stale_ = false;
  std::vector<Window> gone;
  for (const auto& [client, entry] : entries_)
    if (std::find(stack_.begin(), stack_.end(), client) == stack_.end()) gone.push_back(client);
  for (Window client : gone) forget(client);
  for (Window client : stack_) {
    auto [it, fresh] = entries_.try_emplace(client);
    if (!fresh) continue;
    // Every client is watched and read from the start, not only when a check reaches it: its
    // map state and struts count for the work area, and our own windows are known as such.
    // The round trips of the read also mean the server has taken the selections before
    // anyone reads these windows over another connection.
    refresh(client, it->second);
    ++screen_changes_;
  }
}

void X11WindowStack::rewatch(Window client) {
  if (auto it = entries_.find(client); it != entries_.end())
    it->second.watched = false, it->second.stale = true;
}

void X11WindowStack::unwatch_ancestors(Entry& entry) {
  for (Window a : entry.ancestors) {
    // The window may be gone already; the error that answers is ignored.
    XSelectInput(display_, a, NoEventMask);
    client_of_ancestor_.erase(a);
  }
  entry.ancestors.clear();
}

void X11WindowStack::forget(Window client) {
  auto it = entries_.find(client);
  if (it == entries_.end()) return;
  XSelectInput(display_, client, NoEventMask);
  unwatch_ancestors(it->second);
  entries_.erase(it);
}

// Events first, then the read: whatever changes after the read is announced.
void X11WindowStack::watch(Window client, Entry& entry) {
  unwatch_ancestors(entry);
  // Our own windows move many times a second while the pet walks; they are never listed, so
  // only their pid is followed.
  XSelectInput(display_, client, entry.own ? PropertyChangeMask : CLIENT_EVENTS);
  if (!entry.own) {
    for (Window a = parent_of(display_, client); a != None; a = parent_of(display_, a)) {
      XSelectInput(display_, a, StructureNotifyMask);
      client_of_ancestor_[a] = client;
      entry.ancestors.push_back(a);
    }
  }
  entry.watched = true;
}

void X11WindowStack::refresh(Window client, Entry& entry) {
  if (!entry.watched) watch(client, entry);
  entry.stale = false;
  auto read = read_window(client);
  entry.vanished = !read;
  if (!read) return;
  entry.window = std::move(*read);
  const bool own = entry.window.pid && *entry.window.pid == std::int64_t(::getpid());
  if (own == entry.own) return;
  entry.own = own;
  watch(client, entry);
  // A window that is not ours after all is read again now that its frames are watched.
  if (!own) refresh(client, entry);
}

// Reads one managed window; nothing when it vanished meanwhile.
std::optional<StackWindow> X11WindowStack::read_window(Window w) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, w, &attributes)) return std::nullopt;
  Display* d = display_;
  StackWindow out;
  out.id = w;
  out.viewable = attributes.map_state == IsViewable;

  if (auto types = read_longs(d, w, atom_.window_type, XA_ATOM, 16); types && !types->empty()) {
    // The first type is the one the application prefers.
    const Atom first = types->front();
    out.type = first == atom_.type_normal   ? StackWindowType::normal
               : first == atom_.type_dialog ? StackWindowType::dialog
                                             : StackWindowType::other;
  }
  if (auto states = read_longs(d, w, atom_.state, XA_ATOM, 64)) {
    out.above_or_below = std::any_of(states->begin(), states->end(), [&](unsigned long s) {
      return s == atom_.state_above || s == atom_.state_below;
    });
  }
  if (auto desktop = read_long(d, w, atom_.wm_desktop, XA_CARDINAL))
    out.desktop = std::uint32_t(*desktop);
  if (auto opacity = read_long(d, w, atom_.opacity, XA_CARDINAL))
    out.opacity = double(*opacity) / double(0xFFFFFFFFUL);

  int cx = 0, cy = 0;
  Window child = None;
  if (XTranslateCoordinates(d, w, root_, 0, 0, &cx, &cy, &child)) {
    long left = 0, right = 0, top = 0, bottom = 0;
    if (auto e = read_longs(d, w, atom_.frame_extents, XA_CARDINAL, 4); e && e->size() == 4)
      left = long((*e)[0]), right = long((*e)[1]), top = long((*e)[2]), bottom = long((*e)[3]);
    out.frame = PhysicalRect{{int(cx - left), int(cy - top)},
                             {unsigned(attributes.width + left + right),
                              unsigned(attributes.height + top + bottom)}};
  }
  if (auto wm_class = read_bytes(d, w, XA_WM_CLASS, MAX_CLASS_BYTES)) {
    // "instance\0class\0": the class names the application.
    auto split = wm_class->find('\0');
    if (split != std::string::npos) {
      std::string cls = wm_class->substr(split + 1);
      out.owner = cls.substr(0, cls.find('\0'));
    }
  }
  if (auto pid = read_long(d, w, atom_.pid, XA_CARDINAL)) {
    out.pid = std::int64_t(*pid);
  } else if (xres_) {
    if (auto pid = pid_from_server(display_, w); pid >= 0) out.pid = pid;
  }
  return out;
}

std::uint64_t X11WindowStack::screen_changes() {
  std::lock_guard lock(mutex_);
  settle(false);
  return screen_changes_;
}

std::optional<std::uint32_t> X11WindowStack::current_desktop() {
  std::lock_guard lock(mutex_);
  settle(false);
  return desktop_;
}

void X11WindowStack::visit(const std::function<bool(const StackWindow&)>& visit) {
  std::vector<StackWindow> windows;
  {
    std::lock_guard lock(mutex_);
    settle(true);
    // The property lists the bottom of the stack first.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      auto found = entries_.find(*it);
      if (found != entries_.end() && !found->second.vanished && !found->second.own)
        windows.push_back(found->second.window);
    }
  }
  for (const auto& window : windows)
    if (!visit(window)) return;
}

}  // namespace mv::shell
