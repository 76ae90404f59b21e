#pragma once
// The tray's one picture, and the red dot with a white ring that marks an update on offer.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "shell/png_image.hpp"

namespace mv {

// The built-in 44 x 44 PNG (generated from tools/icons/tray-22.txt).
std::span<const std::uint8_t> tray_icon_png();

// Paints the badge into the top right corner; the geometry depends on the width only, and
// what falls outside the picture is not drawn.
void paint_update_badge(shell::RgbaImage& image);

// Decodes the built-in PNG anew on every call; with badge, paints the badge into it.
Result<shell::RgbaImage> tray_icon_image(bool badge);

}  // namespace mv
