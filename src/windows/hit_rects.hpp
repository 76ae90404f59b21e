#pragma once
// Reading the clickable areas a page sends, testing the cursor against them, and the commands
// that store them and report drags.
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "common/result.hpp"
#include "windows/hit_rect.hpp"

namespace mv {

// All four edges belong to the rectangle; a NaN anywhere never hits.
bool contains(const HitRect& rect, double x, double y);
bool any_contains(const std::vector<HitRect>& rects, double x, double y);

// A list of objects {x, y, w, h} or arrays [x, y, w, h], cut to the first MAX_HIT_RECTS.
// The failure text says what was wrong, for the command's argument error.
Result<std::vector<HitRect>> read_hit_rects(const json& value);

Result<json> pet_hit_rects(App& app, std::vector<HitRect> rects);
Result<json> visitor_hit_rects(App& app, std::vector<HitRect> rects);
Result<json> pet_drag(App& app, bool active);

}  // namespace mv
