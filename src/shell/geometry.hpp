#pragma once
// Units of the desktop as the shell reports them: physical pixels unless a name says logical.
#include <optional>
#include <string>
#include <vector>

namespace mv::shell {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
};

// A rectangle of whole pixels in a window's own coordinates, in the toolkit's logical pixels
// (what the toolkit scales to the screen itself).
struct InputRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const InputRect&) const = default;
};

// Where a window takes the mouse.
enum class InputArea {
  whole_window,
  input_rects,  // only over its input rectangles; clicks elsewhere fall through
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale = 1.0;
};

}  // namespace mv::shell
