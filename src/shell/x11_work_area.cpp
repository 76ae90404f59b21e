#include "shell/x11_work_area.hpp"

#include <algorithm>

namespace mv::shell {

namespace {

constexpr long MIN_WORK_SPAN = 100;

struct Box {
  long x0, y0, x1, y1;  // right and bottom exclusive
};

Box box_of(PhysicalRect r) {
  return {r.position.x, r.position.y, r.position.x + long(r.size.width),
          r.position.y + long(r.size.height)};
}

bool meets(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

PhysicalRect rect_of(const Box& b) {
  return {{int(b.x0), int(b.y0)},
          {unsigned(std::max(0L, b.x1 - b.x0)), unsigned(std::max(0L, b.y1 - b.y0))}};
}

}  // namespace

std::optional<Strut> strut_from_values(const std::vector<unsigned long>& v, PhysicalSize screen) {
  const long last_x = long(screen.width) - 1, last_y = long(screen.height) - 1;
  auto at = [&](std::size_t i) { return long(v[i] & 0xFFFFFFFFUL); };
  if (v.size() >= 12)
    return Strut{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11)};
  if (v.size() >= 4)
    return Strut{at(0), at(1), at(2), at(3), 0, last_y, 0, last_y, 0, last_x, 0, last_x};
  return std::nullopt;
}

PhysicalRect reduce_by_struts(PhysicalRect monitor, const std::vector<Strut>& struts,
                              PhysicalSize screen) {
  const Box m = box_of(monitor);
  Box work = m;
  const long w = long(screen.width), h = long(screen.height);
  for (const auto& s : struts) {
    // Each reserved band as a box of the screen; end coordinates in struts are inclusive.
    if (s.left > 0 && meets({0, s.left_start_y, s.left, s.left_end_y + 1}, m))
      work.x0 = std::max(work.x0, s.left);
    if (s.right > 0 && meets({w - s.right, s.right_start_y, w, s.right_end_y + 1}, m))
      work.x1 = std::min(work.x1, w - s.right);
    if (s.top > 0 && meets({s.top_start_x, 0, s.top_end_x + 1, s.top}, m))
      work.y0 = std::max(work.y0, s.top);
    if (s.bottom > 0 && meets({s.bottom_start_x, h - s.bottom, s.bottom_end_x + 1, h}, m))
      work.y1 = std::min(work.y1, h - s.bottom);
  }
  // A strut reaching past the monitor, or struts that leave almost nothing of it, are a
  // panel's mistake, not space to give up: that axis keeps the whole monitor, so the pet
  // never gets a work area too small to stand in.
  if (work.x1 - work.x0 < MIN_WORK_SPAN) work.x0 = m.x0, work.x1 = m.x1;
  if (work.y1 - work.y0 < MIN_WORK_SPAN) work.y0 = m.y0, work.y1 = m.y1;
  return rect_of(work);
}

std::optional<PhysicalRect> intersect(PhysicalRect a, PhysicalRect b) {
  const Box x = box_of(a), y = box_of(b);
  if (!meets(x, y)) return std::nullopt;
  return rect_of({std::max(x.x0, y.x0), std::max(x.y0, y.y0), std::min(x.x1, y.x1),
                  std::min(x.y1, y.y1)});
}

}  // namespace mv::shell
