/*
 * Decodes the tray picture and, on request, overwrites pixels near its top right corner with a
 * ringed dot.
 */
#include "tray/tray_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace mv {
namespace {

constexpr double BADGE_RADIUS_FACTOR = 0.2;
constexpr double BADGE_RING_WIDTH = 1.6;
constexpr std::array<std::uint8_t, 4> BADGE_RED{240, 68, 56, 255};
constexpr std::array<std::uint8_t, 4> BADGE_WHITE{255, 255, 255, 255};

}  // namespace

void paint_update_badge(shell::RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return;
  // For a width of 44, r is 8.8, the centre (34.2, 9.8) and outer 10.4: the red disc ends one
  // pixel from the edges, while the ring would reach 0.6 past them and is cut by the loop bounds.
  const double r = BADGE_RADIUS_FACTOR * image.width;
  const double cx = image.width - r - 1;
  const double cy = 1 + r;
  const double outer = r + BADGE_RING_WIDTH;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      const auto* colour = d <= r ? &BADGE_RED : d <= outer ? &BADGE_WHITE : nullptr;
      if (!colour) continue;
      // Widened before multiplying, so the offset cannot wrap at 32 bits.
      std::uint8_t* pixel = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      std::copy(colour->begin(), colour->end(), pixel);
    }
  }
}

Result<shell::RgbaImage> tray_icon_image(bool badge) {
  auto image = shell::decode_png(tray_icon_png());
  if (image && badge) paint_update_badge(*image);
  return image;
}

}  // namespace mv
