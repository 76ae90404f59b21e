#pragma once
// One clickable area of a transparent window, logical pixels from its top-left corner.
#include <cstddef>

namespace mv {

struct HitRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

inline constexpr std::size_t MAX_HIT_RECTS = 8;

}  // namespace mv
