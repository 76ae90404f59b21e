#include "windows/hit_rects.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/commands.hpp"
#include "windows/placement.hpp"

namespace mv {
namespace {

// Far beyond any window (X coordinates are 16-bit), small enough for exact integer sums.
constexpr double WINDOW_LIMIT = 30000;

Result<double> read_coordinate(const json& v) {
  if (!v.is_number())
    return fail(std::string("invalid type: ") + json_type_name(v) + ", expected f64");
  return v.get<double>();
}

constexpr std::array<const char*, 4> FIELDS = {"x", "y", "w", "h"};

Result<HitRect> read_object(const json& object) {
  std::array<double, 4> values{};
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    // Parsed objects hold each key once; the bridge refuses text that repeats one.
    auto it = object.find(FIELDS[i]);
    if (it == object.end()) return fail(std::string("missing field `") + FIELDS[i] + "`");
    auto v = read_coordinate(*it);
    if (!v) return fail(v.error());
    values[i] = *v;
  }
  return HitRect{values[0], values[1], values[2], values[3]};
}

Result<HitRect> read_array(const json& array) {
  if (array.size() != 4)
    return fail("invalid length " + std::to_string(array.size()) +
                ", expected struct HitRect with 4 elements");
  std::array<double, 4> values{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = read_coordinate(array[i]);
    if (!v) return fail(v.error());
    values[i] = *v;
  }
  return HitRect{values[0], values[1], values[2], values[3]};
}

}  // namespace

std::vector<shell::InputRect> input_rects_for(const std::vector<HitRect>& rects) {
  std::vector<shell::InputRect> pixels;
  for (const auto& r : rects) {
    // The pixels whose position lies in the rectangle, both edges included. A NaN anywhere or a
    // negative size covers none; far-off edges are cut to what a window can have.
    const double x1 = r.x + r.w, y1 = r.y + r.h;
    if (!(r.x <= x1 && r.y <= y1)) continue;
    auto edge = [](double v) { return std::clamp(v, -WINDOW_LIMIT, WINDOW_LIMIT); };
    const double left = std::ceil(edge(r.x)), right = std::floor(edge(x1));
    const double top = std::ceil(edge(r.y)), bottom = std::floor(edge(y1));
    if (right < left || bottom < top) continue;
    pixels.push_back({static_cast<int>(left), static_cast<int>(top),
                      static_cast<int>(right - left) + 1, static_cast<int>(bottom - top) + 1});
  }
  return pixels;
}

Result<std::vector<HitRect>> read_hit_rects(const json& value) {
  if (!value.is_array())
    return fail(std::string("invalid type: ") + json_type_name(value) + ", expected a sequence");
  std::vector<HitRect> rects;
  for (const auto& element : value) {
    Result<HitRect> rect =
        element.is_object() ? read_object(element)
        : element.is_array()
            ? read_array(element)
            : Result<HitRect>(fail(std::string("invalid type: ") + json_type_name(element) +
                                   ", expected struct HitRect"));
    if (!rect) return fail(rect.error());
    // Every element is still checked: a bad one past the cut rejects the whole list.
    if (rects.size() < MAX_HIT_RECTS) rects.push_back(*rect);
  }
  return rects;
}

Result<json> pet_hit_rects(App& app, std::vector<HitRect> rects) {
  // A window that is not there has nothing to shape; the page's list is still valid.
  (void)app.platform.windows.set_input_rects(PET_LABEL, input_rects_for(rects));
  return json(nullptr);
}

Result<json> visitor_hit_rects(App& app, std::vector<HitRect> rects) {
  (void)app.platform.windows.set_input_rects(VISITOR_LABEL, input_rects_for(rects));
  return json(nullptr);
}

Result<json> pet_drag(App& app, bool active) {
  app.state->pet_dragging.exchange(active);
  return json(nullptr);
}

}  // namespace mv
