/*
 * Checks the tray picture from its PNG bytes to decoded pixels, then the badge painted over it,
 * and the PNG encoder and decoder underneath. The geometry tests measure from pixel centres and
 * compare what was painted there, so shape and colour are pinned together. Changing the badge's
 * size or place means changing these numbers too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/png_image.hpp"
#include "tray/tray_picture.hpp"

namespace mv {
namespace {

using shell::RgbaImage;

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  // Four bytes a pixel, row after row: (34, 9) in a 44 wide picture starts at byte (9 * 44 + 34) *
  // 4 = 1720. x and y are not checked against the size.
  const auto* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<std::uint8_t, 4> RED{240, 68, 56, 255};
constexpr std::array<std::uint8_t, 4> WHITE{255, 255, 255, 255};

TEST(TrayPicture, BuiltInPictureIsARound44PixelRgbaPng) {
  auto bytes = tray_icon_png();
  // IHDR: 44 x 44, depth 8, colour type 6, not interlaced.
  ASSERT_GT(bytes.size(), 33u);
  const std::uint8_t ihdr[] = {0, 0, 0, 44, 0, 0, 0, 44, 8, 6, 0, 0, 0};
  // The IHDR data starts after 8 signature bytes, 4 of length and 4 of type, hence 16; its 13
  // bytes and a 4-byte checksum end at 33.
  EXPECT_TRUE(std::equal(std::begin(ihdr), std::end(ihdr), bytes.begin() + 16));

  auto image = tray_icon_image(false);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 44u);
  ASSERT_EQ(image->height, 44u);
  for (std::uint32_t y = 0; y < 44; ++y) {
    for (std::uint32_t x = 0; x < 44; ++x) {
      // 0.5 moves from a pixel's corner to its centre. Pixel (0, 0) is hypot(21.5, 21.5) = 30.4
      // away, beyond the radius of 22, so it must be transparent.
      if (std::hypot(x + 0.5 - 22, y + 0.5 - 22) > 22) {
        EXPECT_EQ(pixel(*image, x, y)[3], 0) << x << "," << y;
      }
    }
  }
}

TEST(TrayPicture, CarriedBytesMatchTheIconsFolder) {
  // The generator writes both; a stale copy would ship a picture nobody looked at.
  auto path = std::filesystem::path(__FILE__).parent_path() / "../../icons/tray.png";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  auto carried = tray_icon_png();
  // Giving both end iterators makes a difference in length fail as well.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), carried.begin(), carried.end()));
}

TEST(TrayPicture, WithoutBadgeEqualsTheDecodedPng) {
  auto plain = tray_icon_image(false);
  auto decoded = shell::decode_png(tray_icon_png());
  ASSERT_TRUE(plain.ok() && decoded.ok());
  EXPECT_EQ(*plain, *decoded);
}

TEST(TrayPicture, BadgePaintsExactlyTheDotAndRing) {
  auto plain = tray_icon_image(false);
  auto badged = tray_icon_image(true);
  ASSERT_TRUE(plain.ok() && badged.ok());
  int red = 0, white = 0;
  std::uint32_t red_min_x = 99, red_max_x = 0, red_min_y = 99, red_max_y = 0;
  std::uint32_t ring_min_x = 99, ring_max_x = 0, ring_min_y = 99, ring_max_y = 0;
  for (std::uint32_t y = 0; y < 44; ++y) {
    for (std::uint32_t x = 0; x < 44; ++x) {
      // At width 44 the dot's radius is 44 / 5 = 8.8, its centre (44 - 8.8 - 1, 8.8 + 1), and the
      // ring reaches 1.6 further, to 10.4. The 10 wide picture in the next test fits the same
      // rule.
      const double d = std::hypot(x + 0.5 - 34.2, y + 0.5 - 9.8);
      auto now = pixel(*badged, x, y);
      if (d <= 8.8) {
        EXPECT_EQ(now, RED) << x << "," << y;
        ++red;
        red_min_x = std::min(red_min_x, x), red_max_x = std::max(red_max_x, x);
        red_min_y = std::min(red_min_y, y), red_max_y = std::max(red_max_y, y);
      } else if (d <= 10.4) {
        EXPECT_EQ(now, WHITE) << x << "," << y;
        ++white;
        ring_min_x = std::min(ring_min_x, x), ring_max_x = std::max(ring_max_x, x);
        ring_min_y = std::min(ring_min_y, y), ring_max_y = std::max(ring_max_y, y);
      } else {
        EXPECT_EQ(now, pixel(*plain, x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(red, 246);
  EXPECT_EQ(white, 87);
  EXPECT_EQ(std::vector<std::uint32_t>({red_min_x, red_max_x, red_min_y, red_max_y}),
            std::vector<std::uint32_t>({25, 42, 1, 18}));
  // The ring would reach x = 34.2 + 10.4 = 44.6 and y = 9.8 - 10.4 = -0.6, so the right and top
  // edges clip it at 43 and 0.
  EXPECT_EQ(std::vector<std::uint32_t>({ring_min_x, ring_max_x, ring_min_y, ring_max_y}),
            std::vector<std::uint32_t>({24, 43, 0, 19}));
  EXPECT_EQ(pixel(*badged, 34, 9), RED);
  EXPECT_EQ(pixel(*badged, 43, 9), WHITE);  // opaque even where the picture is transparent
  EXPECT_EQ(pixel(*badged, 0, 0), pixel(*plain, 0, 0));
}

TEST(TrayPicture, BadgeGeometryFollowsTheWidthAndStaysInside) {
  // 10 wide: r = 2, centre (7, 3); a 3-row picture cuts the dot off at the bottom.
  RgbaImage wide{10, 3, std::vector<std::uint8_t>(10 * 3 * 4, 0)};
  paint_update_badge(wide);
  EXPECT_EQ(pixel(wide, 7, 2), RED);   // d = 0.71
  // The pixel centre (9.5, 2.5) is hypot(2.5, 0.5) = 2.55 from (7, 3): past the dot's 2, within
  // the ring's 3.6.
  EXPECT_EQ(pixel(wide, 9, 2), WHITE);  // d = 2.12
  EXPECT_EQ(pixel(wide, 3, 2), WHITE);  // d = 3.54, inside the ring's 3.6
  EXPECT_EQ(pixel(wide, 2, 2)[3], 0);   // d = 4.53, outside
  RgbaImage empty;
  paint_update_badge(empty);  // nothing to paint, nothing touched
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(PngImage, RoundTripsAndRefusesBrokenInput) {
  // The third pixel has alpha 0 but the colour 9, 10, 11, which must survive: the codec may not
  // premultiply or blank transparent pixels.
  RgbaImage image{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 255, 254, 253, 252, 0, 0, 0, 0, 12, 13, 14, 15}};
  auto bytes = shell::encode_png(image);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto back = shell::decode_png(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, image);

  auto truncated = std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + bytes->size() / 2);
  EXPECT_FALSE(shell::decode_png(truncated).ok());
  auto corrupt = *bytes;
  corrupt[20] ^= 0xff;  // inside IHDR: its checksum no longer matches
  EXPECT_FALSE(shell::decode_png(corrupt).ok());
  const std::uint8_t text[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(shell::decode_png(text).ok());
  EXPECT_FALSE(shell::decode_png({}).ok());

  // 2 x 2 needs 16 bytes and only 3 are given.
  EXPECT_FALSE(shell::encode_png(RgbaImage{2, 2, std::vector<std::uint8_t>(3)}).ok());
  EXPECT_FALSE(shell::encode_png(RgbaImage{}).ok());
}

}  // namespace
}  // namespace mv
