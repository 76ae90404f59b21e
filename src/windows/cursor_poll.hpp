#pragma once
// The click-through thread: it follows the cursor and makes the pet and visitor windows take
// the mouse only over their hit rectangles, and ends pet drags whose release the page missed.
#include <optional>

#include "app/app.hpp"
#include "shell/desktop.hpp"
#include "windows/placement.hpp"

namespace mv {

inline constexpr int FAST_POLL_MS = 20;
inline constexpr int SLOW_POLL_MS = 120;
inline constexpr double FAR_MARGIN = 160;
// The far limits when the pet window's size cannot be read: its configured 260 x 300 plus the
// margin.
inline constexpr double FALLBACK_FAR_RIGHT = 420;
inline constexpr double FALLBACK_FAR_BOTTOM = 460;

// The cursor relative to a window's top-left corner, logical pixels; nothing when a read fails.
std::optional<LogicalPoint> relative_cursor(shell::Desktop& desktop, unsigned long window_id);

// What the thread last applied to a window's ignore-cursor-events setting.
enum class Applied { unknown, clickable, click_through };

struct PollMemory {
  Applied visitor = Applied::unknown;
  Applied pet = Applied::unknown;
  bool far = false;  // the last completed pet pass found the cursor far from the pet
};

enum class PollWindow { visitor, pet };

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Everything one pass reads or does outside itself.
class PollIo {
 public:
  virtual ~PollIo() = default;
  virtual bool exists(PollWindow window) = 0;
  // A failed query reads as hidden.
  virtual bool visible(PollWindow window) = 0;
  virtual std::optional<LogicalPoint> cursor(PollWindow window) = 0;
  virtual std::optional<LogicalSize> size(PollWindow window) = 0;
  virtual bool hits(PollWindow window, LogicalPoint point) = 0;
  virtual bool dragging() = 0;
  // Clears the drag flag.
  virtual void end_drag() = 0;
  // Nothing when the button cannot be read.
  virtual std::optional<bool> left_button_down() = 0;
  // true when the window took the setting.
  virtual bool set_ignore_cursor_events(PollWindow window, bool ignore) = 0;
  virtual void emit_mouse_up() = 0;
};

int poll_sleep_ms(const PollMemory& memory, bool dragging);
bool cursor_far(LogicalPoint cursor, std::optional<LogicalSize> window);
// One pass over the visitor window and then the pet window.
void poll_pass(PollIo& io, PollMemory& memory);

// Runs forever on its own thread, started once by the setup step.
[[noreturn]] void cursor_poll_loop(App app);

}  // namespace mv
