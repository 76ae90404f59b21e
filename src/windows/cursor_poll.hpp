#pragma once
// The pet window's drag thread: while a drag is on, the pet window takes the mouse everywhere
// and a release that never reached the page still ends the drag. Outside drags the X server
// routes clicks by the windows' input areas on its own (the hit rectangles).
#include <optional>

#include "app/app.hpp"
#include "shell/desktop.hpp"
#include "windows/placement.hpp"

namespace mv {

// Fast only in a drag, where a lost release must end it soon. Outside drags nothing is timely
// any more: the X server takes clicks by the input area itself, wherever the cursor is.
inline constexpr int FAST_POLL_MS = 20;
inline constexpr int SLOW_POLL_MS = 120;

// The cursor relative to a window's top-left corner, logical pixels; nothing when a read fails.
std::optional<LogicalPoint> relative_cursor(shell::Desktop& desktop, unsigned long window_id);

// What the thread last asked of the pet window's input area.
enum class Applied { unknown, whole_window, hit_rects };

struct PollMemory {
  Applied pet = Applied::unknown;
};

// Everything one pass over the pet window reads or does outside itself.
class PollIo {
 public:
  virtual ~PollIo() = default;
  virtual bool pet_exists() = 0;
  virtual bool dragging() = 0;
  // Clears the drag flag.
  virtual void end_drag() = 0;
  // Nothing when the button cannot be read.
  virtual std::optional<bool> left_button_down() = 0;
  // true when the window took the area.
  virtual bool set_input_area(shell::InputArea area) = 0;
  virtual void emit_mouse_up() = 0;
};

int poll_sleep_ms(bool dragging);
// One pass over the pet window.
void poll_pass(PollIo& io, PollMemory& memory);

// Runs forever on its own thread, started once by the setup step.
[[noreturn]] void cursor_poll_loop(App app);

}  // namespace mv
