#pragma once
// The desktop clipboard through GTK.
//
// Threads: main thread only.

#include <expected>
#include <string>
#include <string_view>

namespace parlivo::platform {

inline constexpr const char* CLIPBOARD_HELD_TEXT =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* CLIPBOARD_SET_FAILED_TEXT =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";

// Makes Parlivo the owner of the clipboard with `text` (UTF-8) and asks a clipboard manager to
// keep it when Parlivo exits. On failure the clipboard keeps what it held.
std::expected<void, std::string> set_gtk_clipboard_text(std::string_view text);

}  // namespace parlivo::platform
