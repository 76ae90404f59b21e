#pragma once
// The window manager's stack of other applications' windows, kept in memory and brought up to
// date from X events (property, configure, map and reparent notifications on the root, the
// watched windows and their frames), so that the many checks a second answer without a round
// trip to the server. A window is read again only after an event said it changed; every answer
// is what a fresh read would give at the time of the call.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/desktop.hpp"

struct _XDisplay;
union _XEvent;

namespace mv::shell {

// Xlib's headers stay out of this header: their macros clash with ordinary names elsewhere.
class X11WindowStack {
  using Window = unsigned long;
  using Atom = unsigned long;

 public:
  // Opens a connection of its own (its events are its own); nothing when the display is closed.
  static std::unique_ptr<X11WindowStack> open(const std::string& display_name);
  ~X11WindowStack();

  // The connection's socket: readable when events wait (for a main loop's watch).
  int fd() const;
  // Takes the events that have arrived, without waiting and without a round trip.
  void take_events();

  // Counts the events that may change what the window manager keeps off the monitors (struts,
  // shown and hidden windows, the published work area, the shown desktop): while it stays the
  // same, so does that. Our own windows reserve no space, so their map state is not followed.
  std::uint64_t screen_changes();

  // Called under the stack's lock, on the thread that took the events, after events that may
  // change the windows handed out; it must not call back into the stack.
  void set_change_listener(std::function<void()> listener);
  // Calls the listener for a change the stack's events do not show (the toolkit's scale).
  void tell_change();

  std::optional<std::uint32_t> current_desktop();
  // Managed windows of other processes, top first; the program's own windows are left out.
  void visit(const std::function<bool(const StackWindow&)>& visit);

 private:
  struct Atoms {
    Atom client_list_stacking, window_type, type_normal, type_dialog, state, state_above,
        state_below, wm_desktop, current_desktop, opacity, frame_extents, pid, client_list,
        workarea, strut, strut_partial;
  };
  struct Entry {
    bool stale = true;       // read it again before handing it out
    bool vanished = false;   // the last read found no window
    bool own = false;        // one of this process's windows: only its pid is followed
    bool watched = false;    // its events (and its frames' when not own) are selected
    std::vector<Window> ancestors;  // parent up to the root's child (the frame)
    StackWindow window;
  };

  X11WindowStack(_XDisplay* display, bool xres, int randr_event_base);
  void handle_queued();
  void settle(bool windows);
  bool handle(const _XEvent& event);
  void stale_for(Window window);
  void rewatch(Window client);
  void refresh_stack();
  void forget(Window client);
  void unwatch_ancestors(Entry& entry);
  void watch(Window client, Entry& entry);
  void refresh(Window client, Entry& entry);
  std::optional<StackWindow> read_window(Window window);

  _XDisplay* display_;
  Window root_;
  bool xres_;
  int randr_event_base_;  // -1 without RandR
  Atoms atom_{};
  std::mutex mutex_;  // the connection and everything below
  bool stack_stale_ = true, desktop_stale_ = true;
  std::vector<Window> stack_;  // bottom first, as the property lists it
  std::optional<std::uint32_t> desktop_;
  std::uint64_t screen_changes_ = 0;
  std::unordered_map<Window, Entry> entries_;
  std::unordered_map<Window, Window> client_of_ancestor_;
  std::function<void()> changed_;
};

}  // namespace mv::shell
