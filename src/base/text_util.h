#pragma once
// Unicode helpers shared by the settings rules and the text post-processing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo {

// A number written in decimal digits only (no sign, blanks or other characters); none for
// anything else and for values beyond 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view text);

// Strips the leading and trailing characters for which `strip` holds.
std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t));
// Strips leading and trailing Unicode White_Space from UTF-8 text.
std::string_view trim_whitespace(std::string_view text);
bool has_non_whitespace(std::string_view text);
// Full Unicode lower-casing (locale independent), one code point at a time so that every
// character of the result comes from exactly one character of the input. Invalid UTF-8 becomes
// U+FFFD.
std::string to_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

// `text` itself when it is valid UTF-8; otherwise a copy in `storage` where every malformed
// sequence is replaced by U+FFFD.
std::string_view valid_utf8(std::string_view text, std::string& storage);
// A copy of `text` with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Length of the longest well-formed UTF-8 start of `text`.
size_t valid_utf8_prefix(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }
namespace detail {
char32_t next_non_ascii(std::string_view text, size_t& i);
char32_t previous_non_ascii(std::string_view text, size_t& i);
bool is_non_ascii_whitespace(char32_t c);
}  // namespace detail

// Decodes the character at `i` and moves `i` past it; a malformed sequence reads as U+FFFD.
// The ASCII cases are inline because every pass over a text goes through here.
inline char32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte >= 0x80) return detail::next_non_ascii(text, i);
  ++i;
  return byte;
}
// Decodes the character that ends at `i` and moves `i` to its start.
inline char32_t previous_code_point(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i - 1]);
  if (byte >= 0x80) return detail::previous_non_ascii(text, i);
  --i;
  return byte;
}
void append_utf8(std::string& out, char32_t c);
// A byte after the first of a multi-byte character.
inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// Full (possibly multi-character) case mappings of one character, appended as UTF-8.
void append_lower(std::string& out, char32_t c);
void append_upper(std::string& out, char32_t c);

inline bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return detail::is_non_ascii_whitespace(c);
}
bool is_alphabetic(char32_t c);
bool is_decimal_digit(char32_t c);
// Alphabetic or Numeric.
bool is_alphanumeric(char32_t c);
// Combining marks belong to the letter before them.
bool is_combining_mark(char32_t c);

}  // namespace parlivo
