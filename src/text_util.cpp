/*
 * Unicode-aware trimming, lowercasing and UTF-8 checks built on ICU. Trimming, validation and
 * repair walk the text through `code_point_at`, which advances the index and returns a negative
 * value for malformed input.
 */
#include "text_util.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace parlivo {
namespace {

// Decodes the code point at `i`; a malformed sequence counts as one non-space byte.
UChar32 code_point_at(std::string_view text, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

// Malformed input is negative and never counts as space, so trimming keeps it.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

// Returns a view into `text`, which must outlive it.
std::string_view trim_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_space(code_point_at(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  // `end` moves past each non-space, so inner spaces stay: "  a b " gives begin 2 and end 5. Text
  // of spaces alone gives an empty view.
  for (size_t i = begin; i < text.size();) {
    if (!is_space(code_point_at(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

bool has_non_whitespace(std::string_view text) { return !trim_whitespace(text).empty(); }

std::string to_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // under Turkish settings.
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Only A to Z are folded; "É" and "é" differ.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (code_point_at(text, i) < 0) return false;
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    // Writes U+FFFD for malformed input and copies valid sequences unchanged.
    if (code_point_at(text, i) < 0) out += "\xEF\xBF\xBD";
    else out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace parlivo
