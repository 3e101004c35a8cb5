#pragma once
// PNG files decoded into RGBA pixels (gdk-pixbuf).
// Threads: any thread.

#include "platform/shell.h"

#include <expected>
#include <span>
#include <string>

namespace parlivo::platform {

// The error is gdk-pixbuf's description.
std::expected<RgbaImage, std::string> decode_png(std::span<const unsigned char> png);

}  // namespace parlivo::platform
