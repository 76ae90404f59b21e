#pragma once
// Reading the clickable areas a page sends, turning them into the window's input area, and the
// commands that apply them and report drags.
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "common/result.hpp"
#include "shell/geometry.hpp"
#include "windows/hit_rect.hpp"

namespace mv {

// The window's input area for the clickable areas a page sent: every pixel whose position lies
// in one of them, all four edges included; a rectangle with a NaN or a negative size adds none.
std::vector<shell::InputRect> input_rects_for(const std::vector<HitRect>& rects);

// A list of objects {x, y, w, h} or arrays [x, y, w, h], cut to the first MAX_HIT_RECTS.
// The failure text says what was wrong, for the command's argument error.
Result<std::vector<HitRect>> read_hit_rects(const json& value);

Result<json> pet_hit_rects(App& app, std::vector<HitRect> rects);
Result<json> visitor_hit_rects(App& app, std::vector<HitRect> rects);
Result<json> pet_drag(App& app, bool active);

}  // namespace mv
