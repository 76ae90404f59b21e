#pragma once
// Units of the desktop as the shell reports them: physical pixels unless a name says logical.
#include <optional>
#include <string>

namespace mv::shell {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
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
