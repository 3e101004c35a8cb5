#include "platform/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace parlivo::platform {

std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // Closed in every case: a loader left open warns when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    std::string cause = error ? error->message : "PNG ilegível";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected(cause);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return std::unexpected("PNG sem imagem");
  RgbaImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.reserve(size_t{image.width} * image.height * 4);
  for (uint32_t row = 0; row < image.height; ++row)
    image.pixels.insert(image.pixels.end(), pixels + row * stride, pixels + row * stride + size_t{image.width} * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace parlivo::platform
