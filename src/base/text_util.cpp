/*
 * Walks UTF-8 text one code point at a time and asks ICU about case, whitespace and character
 * classes, with shortcuts that keep ASCII away from the library. Trimming, lower-casing and repair
 * share the decoders next_code_point and previous_code_point, which read malformed bytes as
 * U+FFFD; whatever builds new text from code points writes it through append_utf8. No state is
 * kept between calls. Trimming returns views into the caller's text, which must outlive them.
 */
#include "base/text_util.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>

namespace parlivo {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs an ICU full case mapping on a single character; the root locale keeps it independent of
// the user's locale.
void append_mapped(std::string& out, char32_t c, CaseMapping map) {
  // Two units, because a code point above U+FFFF becomes a surrogate pair in UTF-16.
  std::array<UChar, 2> source{};
  int32_t length = 0;
  U16_APPEND_UNSAFE(source.data(), length, static_cast<UChar32>(c));
  // A full mapping can grow: U+00DF upper-cases to "SS", and U+0130 lower-cases to "i" followed by
  // U+0307.
  std::array<UChar, 8> mapped{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t mapped_length =
      map(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(), length, "", &status);
  // A character that cannot be mapped is kept as it is rather than dropped.
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < mapped_length;) {
    UChar32 unit;
    U16_NEXT(mapped.data(), i, mapped_length, unit);
    append_utf8(out, static_cast<char32_t>(unit));
  }
}

}  // namespace

std::optional<uint64_t> parse_decimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so "12a" yields 12 with `end` at
  // the "a"; comparing `end` with the end of the text refuses it. A value above
  // 18446744073709551615 sets `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t)) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!strip(next_code_point(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  // The bound is `begin`, not 0: when everything was stripped from the front, this loop does not
  // run and the result is empty. For "  ab " with whitespace stripped, `begin` is 2 and `end`
  // becomes 4.
  while (end > begin) {
    size_t previous = end;
    if (!strip(previous_code_point(text, previous))) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_whitespace(std::string_view text) { return trim_code_points(text, is_whitespace); }

bool has_non_whitespace(std::string_view text) { return !trim_whitespace(text).empty(); }

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) out.push_back(ascii_lower(c));
    return out;
  }
  // Each character is mapped without its neighbours, so a capital sigma at the end of a word
  // becomes the ordinary small sigma, not the final form.
  for (size_t i = 0; i < text.size();) append_lower(out, next_code_point(text, i));
  return out;
}

// Only A to Z are folded, which leaves lengths unchanged and makes the size check valid. Bytes of
// non-ASCII letters must match exactly, so "É" and "é" differ.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

size_t valid_utf8_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    // `i` moves only after a good sequence, so it still marks the start of the bad one: "ab", a
    // byte 0xFF and "c" give 2.
    if (c < 0) break;
    i = static_cast<size_t>(pos);
  }
  return i;
}

std::string_view valid_utf8(std::string_view text, std::string& storage) {
  size_t i = valid_utf8_prefix(text);
  if (i == text.size()) return text;
  // The well-formed start is copied in one go and only the rest is decoded. The result may point
  // into `storage` or into `text`, so both must outlive it. With "a", 0xFF, "b" the copy is 5
  // bytes long, as U+FFFD takes three.
  storage.assign(text.substr(0, i));
  while (i < text.size()) append_utf8(storage, next_code_point(text, i));
  return storage;
}

std::string lossy_utf8(std::string_view text) {
  std::string storage;
  // An equal data pointer means valid_utf8 handed `text` back and left `storage` empty.
  if (valid_utf8(text, storage).data() == text.data()) return std::string(text);
  return storage;
}

char32_t detail::next_non_ascii(std::string_view text, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // U8_NEXT moves on by at least one byte even when the sequence is malformed, so loops over a
  // text always end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? REPLACEMENT : static_cast<char32_t>(c);
}

char32_t detail::previous_non_ascii(std::string_view text, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // The 0 is the lower limit of the walk backwards. The caller must pass an `i` above 0.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, pos, c);
  i = static_cast<size_t>(pos);
  return c < 0 ? REPLACEMENT : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::array<uint8_t, 4> bytes{};
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes.data(), length, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above 0x10FFFF have no UTF-8 form. The call to itself goes one level
  // deep, since U+FFFD can be encoded.
  if (error) {
    append_utf8(out, REPLACEMENT);
    return;
  }
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(c)));
  } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_mapped(out, c, u_strToLower);
  } else {
    append_utf8(out, c);
  }
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_upper(static_cast<char>(c)));
  } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_UPPERCASED)) {
    append_mapped(out, c, u_strToUpper);
  } else {
    append_utf8(out, c);
  }
}

bool detail::is_non_ascii_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Decimal digits of other scripts count too, such as the Arabic-Indic ones.
  return u_isdigit(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_alphabetic(c) || is_decimal_digit(c);
  // Wider than is_decimal_digit: a fraction such as U+00BD has a numeric type and passes here,
  // though it is no decimal digit.
  return is_alphabetic(c) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_combining_mark(char32_t c) {
  // The mask covers all three mark categories: nonspacing, spacing and enclosing. ASCII holds no
  // marks, so it skips the lookup.
  return c >= 0x80 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

}  // namespace parlivo
