#pragma once
// The status-bar icon with its menu, title (our tooltip) and picture.
#include "common/result.hpp"

namespace mv::shell {

class Tray {
 public:
  virtual ~Tray() = default;
};

}  // namespace mv::shell
