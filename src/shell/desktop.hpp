#pragma once
// Facts about the desktop that the pet and visitor windows live on: monitors, the cursor and
// its button, the stack of other applications' windows, screen lock and idle time.
// Everything is in physical pixels; the pages' logical pixels are these divided by the scale.
// Every method may be called from any thread (the cursor-polling thread uses it without
// crossing to the main loop). X11 implementations live beside this file; tests use fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/geometry.hpp"

namespace mv::shell {

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

// The cursor as one of our own top-level windows (found by its X window id) sees it.
struct WindowPointer {
  bool viewable = false;       // mapped and shown by the window manager
  PhysicalPosition cursor;     // from the top-left corner of its frame (the window when bare)
  PhysicalSize inner;          // size of the window without frame
};

enum class StackWindowType { absent, normal, dialog, other };

// One window that the window manager manages, as read from its properties. Titles and contents
// are never read.
struct StackWindow {
  unsigned long id = 0;                     // client window id
  StackWindowType type = StackWindowType::absent;
  bool above_or_below = false;              // kept in a layer of its own
  bool viewable = false;
  std::optional<std::uint32_t> desktop;     // 0xFFFFFFFF: on every desktop
  std::optional<double> opacity;            // 0..1, when the window sets one
  std::optional<PhysicalRect> frame;        // client plus the frame the manager drew around it
  std::string owner;                        // the class part of WM_CLASS; "" when absent
  std::optional<std::int64_t> pid;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every active monitor in the server's order, with its work area and the scale factor.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The primary monitor; nothing when the server names none and lists none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Logical pixels are physical pixels divided by this.
  virtual double scale_factor() = 0;

  // The polling thread asks these many times a second: each costs as few server round trips
  // as the answer allows.
  virtual Result<bool> left_button_down() = 0;
  virtual Result<bool> viewable(unsigned long window_id) = 0;
  virtual Result<WindowPointer> pointer_over(unsigned long window_id) = 0;

  // The desktop (workspace) shown now; nothing without a window manager that says.
  virtual std::optional<std::uint32_t> current_desktop() = 0;
  // Hands the managed windows to visit, top of the stack first, until visit returns false.
  // Windows that vanish while being read are left out, and so may be this process's own.
  virtual void visit_stack(const std::function<bool(const StackWindow&)>& visit) = 0;

  // Called, on any thread, after something changed that may change what visit_stack hands out
  // or how its windows compare with the monitors: a window, its frame, the stack, the shown
  // desktop, the monitors or the scale. Quiet while nothing changes.
  virtual void on_stack_change(std::function<void()> listener) = 0;

  // Any failure to ask reads as not locked.
  virtual bool screen_locked() = 0;
  virtual Result<double> idle_seconds() = 0;
};

}  // namespace mv::shell
