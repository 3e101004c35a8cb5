#pragma once
// PNG files to and from RGBA pixels, through cairo's own PNG code: gdk-pixbuf would hand every
// image to a sandboxed loader process that stays behind and wakes while the program idles.
// Threads: any thread.

#include "platform/shell.h"

#include <expected>
#include <span>
#include <string>

namespace parlivo::platform {

// The error is cairo's description.
std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png);

// The PNG file of an image whose pixels fill it; the error is cairo's description.
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

}  // namespace parlivo::platform
