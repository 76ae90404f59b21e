#pragma once
// Facts about the desktop that the pet and visitor windows live on: monitors, the cursor and
// its button, the stack of other applications' windows, screen lock and idle time.
// X11 implementations live beside this file; tests use fakes.
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "shell/geometry.hpp"

namespace mv::shell {

class Desktop {
 public:
  virtual ~Desktop() = default;
};

}  // namespace mv::shell
