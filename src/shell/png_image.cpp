/*
 * Turns PNG bytes into RGBA pixels and back with libpng. Decoding uses the low-level reader: a
 * cursor feeds it the input, transforms bring the colour types to four bytes a pixel, and errors
 * jump back to one place that frees the reader and returns the saved message. Encoding uses
 * libpng's simplified interface, which reports failure by its return value and needs no jump.
 */
#include "shell/png_image.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace mv::shell {
namespace {

// A cursor over the caller's bytes, which it does not own; at never passes the end.
struct ReadSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  // Comparing with what is left avoids a sum that could overflow. png_error does not return, so
  // the copy runs only when enough bytes remain.
  if (count > source->bytes.size() - source->at) png_error(png, "the picture data ends early");
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
}

// libpng reports through these; the error one must not return.
void keep_error(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  // Lands at the setjmp in decode_png, after the message has been saved in that function's string.
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

// Asks libpng for 8-bit RGBA whatever the file holds, without gamma correction, so an RGBA
// file decodes to exactly its stored bytes.
void request_rgba8(png_structp png, png_infop info) {
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha is added only where neither the colour type nor a tRNS chunk supplies it, so a
  // pixel ends up with exactly four channels.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow the transforms: the row size read afterwards then describes the converted rows.
  png_read_update_info(png, info);
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  // The length is tested first because the signature check reads eight bytes.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return fail("not a PNG picture");
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, keep_error, ignore_warning);
  if (!png) return fail("PNG decoder: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail("PNG decoder: out of memory");
  }
  // Everything that lives across the jump is made before setjmp.
  ReadSource source{bytes};
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail("PNG decoder: " + error);
  }
  png_set_read_fn(png, &source, read_from_memory);
  png_read_info(png, info);
  request_rgba8(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  const std::size_t stride = std::size_t{image.width} * 4;
  // The row pointers lie one stride apart, 40 bytes for a width of 10, so libpng must write
  // exactly that much per row.
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row layout");
  image.pixels.resize(stride * image.height);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return fail("PNG encoder: empty picture");
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return fail("PNG encoder: the buffer does not match the picture's size");
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this call only works out the size needed. The row stride of 0 means tightly
  // packed rows.
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
    return fail(std::string("PNG encoder: ") + out.message);
  std::vector<std::uint8_t> bytes(size);
  // Here size goes in as the buffer's capacity and comes back as the number of bytes written, to
  // which the vector is then cut.
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return fail(std::string("PNG encoder: ") + out.message);
  bytes.resize(size);
  return bytes;
}

}  // namespace mv::shell
