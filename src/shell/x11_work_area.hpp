#pragma once
// A monitor's work area: the monitor less the edges that docks and panels reserve.
#include <optional>
#include <vector>

#include "shell/desktop.hpp"

namespace mv::shell {

// Space a window reserves along the screen's edges, with the span it covers along each edge.
struct Strut {
  long left = 0, right = 0, top = 0, bottom = 0;
  long left_start_y = 0, left_end_y = 0;
  long right_start_y = 0, right_end_y = 0;
  long top_start_x = 0, top_end_x = 0;
  long bottom_start_x = 0, bottom_end_x = 0;
};

// From _NET_WM_STRUT_PARTIAL (12 values) or _NET_WM_STRUT (4 values, whole edges).
std::optional<Strut> strut_from_values(const std::vector<unsigned long>& values,
                                       PhysicalSize screen);

// Each strut that reaches into the monitor pushes the matching edge inwards. A strut along
// another monitor's edge leaves this one alone. Struts that would leave less than 100 pixels
// of the monitor along an axis are ignored along it.
PhysicalRect reduce_by_struts(PhysicalRect monitor, const std::vector<Strut>& struts,
                              PhysicalSize screen);

// The overlap of two rectangles; nothing when they do not meet.
std::optional<PhysicalRect> intersect(PhysicalRect a, PhysicalRect b);

}  // namespace mv::shell
