#pragma once
// Pictures as plain RGBA buffers, and the PNG codec (libpng) that turns bytes into them and
// back. The tray hands the icon host a PNG file; everything in between works on the buffer.
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace mv::shell {

// Rows top to bottom, pixels left to right, 4 bytes each: red, green, blue, alpha (not
// premultiplied). The picture owns its buffer.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// Any PNG the library reads, converted to 8-bit RGBA; a failure text for anything else.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);
// 8-bit RGBA, not interlaced.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace mv::shell
