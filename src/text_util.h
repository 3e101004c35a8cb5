#pragma once
// Unicode helpers shared by the settings rules and the text post-processing.

#include <string>
#include <string_view>

namespace parlivo {

// Strips leading and trailing Unicode White_Space from UTF-8 text.
std::string_view trim_whitespace(std::string_view text);
bool has_non_whitespace(std::string_view text);
// Full Unicode lower-casing (locale independent). Invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view text);
// The text with every malformed UTF-8 sequence replaced by U+FFFD (paths shown to the pages).
std::string to_valid_utf8(std::string_view text);

}  // namespace parlivo
