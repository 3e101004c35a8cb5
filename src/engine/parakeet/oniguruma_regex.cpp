/*
 * Compiles UTF-8 patterns with Oniguruma and lists their matches in a text as byte ranges. A
 * compiled pattern is immutable and shared, and is freed with its last owner; each search keeps
 * its progress in local state. Literal strings are escaped first so that they can go through the
 * same compile and search path.
 */
#include "engine/parakeet/oniguruma_regex.h"

#include "base/text_util.h"

// Oniguruma would otherwise define UChar, which ICU declares differently.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <array>
#include <cctype>
#include <mutex>
#include <optional>

namespace parlivo::engine::parakeet {
namespace {

std::string error_text(int status, OnigErrorInfo* info) {
  std::array<OnigUChar, ONIG_MAX_ERROR_MESSAGE_LEN> text{};
  onig_error_code_to_str(text.data(), status, info);
  return reinterpret_cast<const char*>(text.data());
}

}  // namespace

std::expected<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view pattern) {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
  OnigRegex regex = nullptr;
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int status = onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                              ONIG_SYNTAX_DEFAULT, &info);
  if (status != ONIG_NORMAL) return std::unexpected(error_text(status, &info));
  // Reached only on success, so the destructor always has a real pattern to free.
  return std::shared_ptr<const Regex>(new Regex(regex));
}

Regex::~Regex() { onig_free(regex_); }

std::expected<std::vector<std::pair<size_t, size_t>>, std::string> Regex::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> found;
  OnigRegion* region = onig_region_new();
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  // Unset at first, so an empty match at byte 0 counts. For "a*" on "baac" the result is (0,0),
  // (1,3), (4,4): the empty match at 3 touches the previous one and is dropped.
  std::optional<size_t> last_end;
  size_t pos = 0;
  while (pos <= text.size()) {
    // Passes the whole text with a later start, so lookbehind and anchors still see what precedes
    // pos.
    const int at = onig_search(regex_, begin, end, begin + pos, end, region, ONIG_OPTION_NONE);
    if (at == ONIG_MISMATCH) break;
    if (at < 0) {
      onig_region_free(region, 1);
      return std::unexpected(error_text(at, nullptr));
    }
    const auto s = static_cast<size_t>(region->beg[0]);
    const auto e = static_cast<size_t>(region->end[0]);
    if (s == e && last_end == e) {
      if (pos < text.size()) next_code_point(text, pos);
      else ++pos;
      continue;
    }
    found.emplace_back(s, e);
    pos = e;
    last_end = e;
  }
  onig_region_free(region, 1);
  return found;
}

std::string escape_literal(std::string_view literal) {
  std::string pattern;
  for (char c : literal) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up stay bare to keep UTF-8 sequences whole; letters and digits do too, since
    // a backslash could give them a special meaning.
    if (u < 0x80 && !std::isalnum(u)) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace parlivo::engine::parakeet
