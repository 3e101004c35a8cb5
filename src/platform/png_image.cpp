/*
 * Converts between PNG files held in memory and straight RGBA pixels, with a cairo image surface
 * as the middle step. Decoding lets cairo pull the bytes through a read callback and then unpacks
 * each premultiplied word into four bytes. Encoding packs words into a new surface and gathers the
 * bytes cairo writes in a string. Nothing is shared between calls, and each return after a surface
 * exists destroys it first.
 */
#include "platform/png_image.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>

namespace parlivo::platform {
namespace {

struct PngReader {
  std::span<const unsigned char> png;
  size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // `at` never passes the size, so the subtraction cannot wrap. A request for more than is left
  // fails whole, which makes a truncated file a read error.
  if (reader->png.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->png.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Cairo keeps premultiplied native-endian ARGB words; images here are straight RGBA bytes.
uint8_t unpremultiply(uint32_t channel, uint32_t alpha) {
  // Adding half the divisor rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 =
  // 128. Zero alpha would divide by zero and carries no colour, so it gives 0.
  return alpha == 0 ? 0 : static_cast<uint8_t>((channel * 255 + alpha / 2) / alpha);
}

// Rounds to nearest as well: 128 at alpha 128 gives 16511 / 255 = 64, which `unpremultiply` turns
// back into 128.
uint32_t premultiply(uint32_t channel, uint32_t alpha) { return (channel * alpha + 127) / 255; }

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png) {
  PngReader reader{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png, &reader);
  // Cairo reports failure through the surface's status, not a null pointer, and even an error
  // surface has to be destroyed.
  if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(cairo_status_to_string(status));
  }
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  // Cairo gives PNGs of 16 bits a channel as floating-point pixels.
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
    cairo_surface_destroy(surface);
    return std::unexpected("PNG de 16 bits por canal");
  }
  cairo_surface_flush(surface);
  const bool alpha = format == CAIRO_FORMAT_ARGB32;
  RgbaImage image;
  image.width = static_cast<uint32_t>(cairo_image_surface_get_width(surface));
  image.height = static_cast<uint32_t>(cairo_image_surface_get_height(surface));
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.pixels.reserve(size_t{image.width} * image.height * 4);
  for (uint32_t row = 0; row < image.height; ++row) {
    for (uint32_t column = 0; column < image.width; ++column) {
      uint32_t word = 0;
      std::memcpy(&word, data + row * stride + size_t{column} * 4, sizeof word);
      // The top byte of an RGB24 word is undefined, so such pixels count as opaque; alpha 255
      // leaves the channels unchanged.
      const uint32_t a = alpha ? word >> 24 : 255;
      image.pixels.insert(image.pixels.end(), {unpremultiply((word >> 16) & 0xff, a), unpremultiply((word >> 8) & 0xff, a),
                                               unpremultiply(word & 0xff, a), static_cast<uint8_t>(a)});
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  // The loops below trust this size: a 2 by 3 image must bring exactly 24 bytes, or they would
  // read past the end.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4)
    return std::unexpected("ícone inválido");
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
  cairo_surface_flush(surface);
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  unsigned char* data = cairo_image_surface_get_data(surface);
  // A surface that could not be created has null data; the loop is then skipped and the write
  // below returns the error.
  for (uint32_t row = 0; row < image.height && data; ++row) {
    for (uint32_t column = 0; column < image.width; ++column) {
      const uint8_t* rgba = image.pixels.data() + (size_t{row} * image.width + column) * 4;
      const uint32_t a = rgba[3];
      // Red 255 at alpha 128 becomes 0x80800000: alpha in the top byte, then the premultiplied
      // red.
      const uint32_t word = a << 24 | premultiply(rgba[0], a) << 16 | premultiply(rgba[1], a) << 8 | premultiply(rgba[2], a);
      std::memcpy(data + row * stride + size_t{column} * 4, &word, sizeof word);
    }
  }
  // Cairo must be told that the pixels were changed behind its back before it reads them again.
  cairo_surface_mark_dirty(surface);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_png, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(cairo_status_to_string(status));
  return png;
}

}  // namespace parlivo::platform
