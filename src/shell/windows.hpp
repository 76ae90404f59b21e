#pragma once
// The window shell as the program's own code sees it: windows by label, events to pages,
// the main thread and the end of the process. The GTK/WebKit implementation lives in
// gtk_shell.cpp; tests use FakeWindows. Every method may be called from any thread: the
// implementation carries window work out on the main thread and waits for queries.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/geometry.hpp"

namespace mv::shell {

class Windows {
 public:
  virtual ~Windows() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Raise and give the keyboard focus.
  virtual Status focus(std::string_view label) = 0;
  virtual Status set_focusable(std::string_view label, bool focusable) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_visible_on_all_workspaces(std::string_view label, bool visible) = 0;
  // The X server then routes every click by itself, so taking one never waits for a poll.
  // A window takes the mouse everywhere until it is told otherwise.
  virtual Status set_input_area(std::string_view label, InputArea area) = 0;
  // Replaces the rectangles used while the area is input_rects; none makes the window
  // click-through everywhere. An unchanged list costs nothing.
  virtual Status set_input_rects(std::string_view label, std::vector<InputRect> rects) = 0;
  // Top-left corner in logical pixels.
  virtual Status set_position(std::string_view label, double x, double y) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // The X window id of the window's frame-less client (0 when unknown); lets desktop
  // queries leave our own windows out.
  virtual unsigned long native_id(std::string_view label) = 0;
  // The window manager's close request: the window stays and handler runs instead.
  virtual Status on_close_requested(std::string_view label, std::function<void()> handler) = 0;

  // Broadcast to every page; payload null means none.
  virtual Status emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// The thread that owns every window, the tray and the event loop.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_current() const = 0;
  // Runs fn on the main thread later; returns false when it can no longer be delivered.
  virtual bool post(std::function<void()> fn) = 0;
  // The same, delay_ms later at the earliest.
  virtual bool post_after(unsigned delay_ms, std::function<void()> fn) = 0;
  // Ends the process with the code, without running static destructors (threads may run).
  [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace mv::shell
