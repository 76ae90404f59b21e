#include "windows/hit_rects.hpp"

#include <array>
#include <string>

#include "app/commands.hpp"

namespace mv {
namespace {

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

bool contains(const HitRect& r, double x, double y) {
  return r.x <= x && x <= r.x + r.w && r.y <= y && y <= r.y + r.h;
}

bool any_contains(const std::vector<HitRect>& rects, double x, double y) {
  for (const auto& r : rects)
    if (contains(r, x, y)) return true;
  return false;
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
  app.state->pet_rects.replace(std::move(rects));
  return json(nullptr);
}

Result<json> visitor_hit_rects(App& app, std::vector<HitRect> rects) {
  app.state->visitor_rects.replace(std::move(rects));
  return json(nullptr);
}

Result<json> pet_drag(App& app, bool active) {
  app.state->pet_dragging.exchange(active);
  return json(nullptr);
}

}  // namespace mv
