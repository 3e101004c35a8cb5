#include "engine/postprocess.h"

#include "base/log.h"
#include "base/text_util.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace parlivo::engine {
namespace {

// Longer phrases that contain shorter ones come first, so "ponto e vírgula" is never read as
// "ponto" followed by "vírgula". The spoken forms are stored lower-case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> SPOKEN_PUNCTUATION{{
    {"ponto de interrogação", "?"},
    {"ponto de exclamação", "!"},
    {"exclamation point", "!"},
    {"exclamation mark", "!"},
    {"ponto e vírgula", ";"},
    {"quebra de linha", "\n"},
    {"question mark", "?"},
    {"fechar aspas", "\""},
    {"abrir aspas", "\""},
    {"dois pontos", ":"},
    {"ponto final", "."},
    {"close quote", "\""},
    {"open quote", "\""},
    {"nova linha", "\n"},
    {"semicolon", ";"},
    {"full stop", "."},
    {"interrogação", "?"},
    {"exclamação", "!"},
    {"new line", "\n"},
    {"newline", "\n"},
    {"vírgula", ","},
    {"period", "."},
    {"comma", ","},
    {"colon", ":"},
    {"ponto", "."},
}};

constexpr std::array<std::string_view, 10> HESITATION_WORDS{"ah", "eh", "uh", "er", "mm", "hmm", "hum", "uhm", "ãh", "éé"};

bool is_closing_mark(char32_t c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool takes_no_space_before(char32_t c) { return c == '\n' || c == '"' || is_closing_mark(c); }
bool is_edge_punctuation(char32_t c) { return is_closing_mark(c) || c == '"' || c == U'\u2026'; }

// A phrase only matches where it is not glued to a letter, digit, "_" or an accent of its own.
bool is_word_character(char32_t c) { return c == '_' || is_alphanumeric(c) || is_combining_mark(c); }

// A text with its lower-case form. Matching runs on `lower`, copying on `text`. While every
// character's lower case has the byte length of the character itself (nearly always), offsets in
// the two agree. Otherwise (U+0130, U+212A...) `origin[k]` is the offset in `text` of the
// character whose lower-case form starts at `lower[k]`, or INSIDE for the other bytes of it.
struct FoldedText {
  std::string text;
  std::string lower;
  bool aligned = true;
  std::vector<uint32_t> origin;
};

constexpr uint32_t INSIDE = std::numeric_limits<uint32_t>::max();

size_t origin_at(const FoldedText& folded, size_t k) {
  if (k == folded.lower.size()) return folded.text.size();
  if (folded.aligned) return is_continuation_byte(folded.lower[k]) ? INSIDE : k;
  return folded.origin[k];
}

// Leaves aligned mode, describing lower[0, lower_end) (still aligned with the text) in `origin`.
void stop_aligning(FoldedText& folded, size_t lower_end) {
  if (!folded.aligned) return;
  folded.origin.clear();
  for (size_t k = 0; k < lower_end; ++k) folded.origin.push_back(static_cast<uint32_t>(origin_at(folded, k)));
  folded.aligned = false;
}

void append_folded(FoldedText& out, std::string_view valid_text) {
  const size_t base = out.text.size();
  out.text.append(valid_text);
  for (size_t i = 0; i < valid_text.size();) {
    const size_t start = i;
    const size_t lower_start = out.lower.size();
    append_lower(out.lower, next_code_point(valid_text, i));
    if (out.aligned && out.lower.size() - lower_start == i - start) continue;
    stop_aligning(out, lower_start);
    out.origin.push_back(static_cast<uint32_t>(base + start));
    out.origin.resize(out.lower.size(), INSIDE);
  }
}

// Copies text[text_from, text_to) and lower[lower_from, lower_to), which describe the same
// characters, onto the end of `out`.
void append_folded_range(FoldedText& out, const FoldedText& in, size_t text_from, size_t text_to, size_t lower_from,
                         size_t lower_to) {
  const size_t base = out.text.size();
  const size_t lower_base = out.lower.size();
  out.text.append(in.text, text_from, text_to - text_from);
  out.lower.append(in.lower, lower_from, lower_to - lower_from);
  if (out.aligned && in.aligned) return;
  stop_aligning(out, lower_base);
  for (size_t k = lower_from; k < lower_to; ++k) {
    const size_t at = origin_at(in, k);
    out.origin.push_back(at == INSIDE ? INSIDE : static_cast<uint32_t>(at - text_from + base));
  }
}

// The text being rewritten phrase after phrase; each rewrite goes into `spare` and the two swap,
// so a run of phrases reuses the same memory.
struct Rewrite {
  FoldedText current;
  FoldedText spare;
};

Rewrite start_rewrite(std::string_view valid_text) {
  Rewrite rewrite;
  append_folded(rewrite.current, valid_text);
  return rewrite;
}

// glibc's memmem is much faster than a first-byte scan for the short phrases used here.
size_t find_from(std::string_view haystack, std::string_view needle, size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* found = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return found ? static_cast<size_t>(static_cast<const char*>(found) - haystack.data()) : std::string_view::npos;
}

bool stands_alone(std::string_view text, size_t begin, size_t end) {
  if (begin > 0 && is_word_character(previous_code_point(text, begin))) return false;
  return end == text.size() || !is_word_character(next_code_point(text, end));
}

constexpr size_t NO_LIMIT = std::numeric_limits<size_t>::max();

// `phrase` is lower-case and not empty; `to` is valid UTF-8. False, with the text left as it
// was, when the rewritten text would be longer than `limit` bytes.
bool replace_folded(Rewrite& rewrite, std::string_view phrase, std::string_view to, size_t limit = NO_LIMIT) {
  const FoldedText& folded = rewrite.current;
  size_t at = find_from(folded.lower, phrase, 0);
  if (at == std::string::npos) return true;
  FoldedText& out = rewrite.spare;
  out.text.clear();
  out.lower.clear();
  out.aligned = true;
  out.origin.clear();
  size_t text_done = 0;
  size_t lower_done = 0;
  bool replaced = false;
  for (; at != std::string::npos; at = find_from(folded.lower, phrase, at)) {
    const size_t begin = origin_at(folded, at);
    const size_t end = origin_at(folded, at + phrase.size());
    if (begin == INSIDE || end == INSIDE || !stands_alone(folded.text, begin, end)) {
      ++at;
      continue;
    }
    append_folded_range(out, folded, text_done, begin, lower_done, at);
    append_folded(out, to);
    if (out.text.size() > limit) return false;
    text_done = end;
    lower_done = at + phrase.size();
    at = lower_done;
    replaced = true;
  }
  if (!replaced) return true;
  if (out.text.size() + (folded.text.size() - text_done) > limit) return false;
  append_folded_range(out, folded, text_done, folded.text.size(), lower_done, folded.lower.size());
  std::swap(rewrite.current, rewrite.spare);
  return true;
}

void apply_spoken_punctuation(Rewrite& rewrite) {
  for (const auto& [spoken, symbol] : SPOKEN_PUNCTUATION) replace_folded(rewrite, spoken, symbol);
}

void apply_word_replacements(Rewrite& rewrite, std::span<const WordReplacement> rules) {
  struct Rule {
    size_t stored_length;
    std::string phrase;
    std::string to;
  };
  std::vector<Rule> usable;
  usable.reserve(rules.size());
  for (const WordReplacement& rule : rules) {
    std::string from_storage;
    std::string phrase = to_lower(trim_whitespace(valid_utf8(rule.from, from_storage)));
    if (phrase.empty()) continue;
    std::string to_storage;
    usable.push_back({rule.from.size(), std::move(phrase), std::string(valid_utf8(rule.to, to_storage))});
  }
  std::ranges::stable_sort(usable, std::ranges::greater{}, &Rule::stored_length);
  // Each rule rewrites the text the ones before made, so rules whose replacements hold each
  // other's words grow it without end ("a" became 625 MB with five). The rules stop at the one
  // that would pass the limit; the text as the earlier rules left it is delivered.
  const size_t limit = std::max(MAX_DICTIONARY_TEXT_BYTES, rewrite.current.text.size());
  for (const Rule& rule : usable) {
    if (replace_folded(rewrite, rule.phrase, rule.to, limit)) continue;
    log::engine().warn("Dicionário interrompido: o texto passaria de {} bytes; as regras seguintes não foram aplicadas.", limit);
    return;
  }
}

void append_character(std::string& out, std::string_view text, size_t& i) {
  const size_t start = i;
  next_code_point(text, i);
  out.append(text, start, i - start);
}

bool ends_with_digit(std::string_view text) {
  if (text.empty()) return false;
  size_t end = text.size();
  return is_decimal_digit(previous_code_point(text, end));
}

// trim_non_alphanumeric on text already known to be valid UTF-8.
std::string_view alphanumeric_core(std::string_view word) {
  size_t begin = std::string_view::npos;
  size_t end = 0;
  bool after_kept = false;  // accents stay with the letter they sit on
  for (size_t i = 0; i < word.size();) {
    const size_t start = i;
    const char32_t c = next_code_point(word, i);
    if (is_alphanumeric(c)) {
      if (begin == std::string_view::npos) begin = start;
      end = i;
      after_kept = true;
    } else if (after_kept && is_combining_mark(c)) {
      end = i;
    } else {
      after_kept = false;
    }
  }
  if (begin == std::string_view::npos) return {};
  return word.substr(begin, end - begin);
}

bool is_hesitation(std::string_view lower_core) {
  return std::ranges::find(HESITATION_WORDS, lower_core) != HESITATION_WORDS.end();
}

}  // namespace

std::string replace_phrase(std::string_view text, std::string_view from, std::string_view to) {
  std::string text_storage;
  std::string from_storage;
  std::string to_storage;
  Rewrite rewrite = start_rewrite(valid_utf8(text, text_storage));
  const std::string phrase = to_lower(trim_whitespace(valid_utf8(from, from_storage)));
  if (!phrase.empty()) replace_folded(rewrite, phrase, valid_utf8(to, to_storage));
  return std::move(rewrite.current.text);
}

std::string trim_non_alphanumeric(std::string_view word) {
  std::string storage;
  return std::string(alphanumeric_core(valid_utf8(word, storage)));
}

std::string apply_spoken_punctuation(std::string_view text) {
  std::string storage;
  Rewrite rewrite = start_rewrite(valid_utf8(text, storage));
  apply_spoken_punctuation(rewrite);
  return std::move(rewrite.current.text);
}

std::string apply_word_replacements(std::string_view text, std::span<const WordReplacement> rules) {
  std::string storage;
  Rewrite rewrite = start_rewrite(valid_utf8(text, storage));
  apply_word_replacements(rewrite, rules);
  return std::move(rewrite.current.text);
}

std::string normalize_punctuation_spacing(std::string_view input) {
  std::string storage;
  const std::string_view text = valid_utf8(input, storage);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Double quotes pair up: an odd one opens, an even one closes. The blanks after an opening
  // quote and before a closing one go; the blank before an opening quote stays.
  bool quote_open = false;
  bool after_opening_quote = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_blank(c)) {
      while (i < text.size() && is_blank(text[i])) ++i;
      if (i == text.size() || after_opening_quote) continue;
      const char next = text[i];
      const bool opening_quote_next = next == '"' && !quote_open;
      if (!opening_quote_next && takes_no_space_before(static_cast<unsigned char>(next))) continue;
      out.push_back(' ');
      continue;
    }
    after_opening_quote = false;
    if (is_closing_mark(static_cast<unsigned char>(c))) {
      ++i;
      // "3.5", "2,50" and "10:30" are numbers, not a sentence and a number.
      if (ends_with_digit(out) && i < text.size()) {
        size_t after = i;
        if (is_decimal_digit(next_code_point(text, after))) {
          out.push_back(c);
          continue;
        }
      }
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.push_back(c);
      if (i == text.size()) break;
      size_t after = i;
      const char32_t next = next_code_point(text, after);
      if (!is_whitespace(next) && next != '"') out.push_back(' ');
      continue;
    }
    if (c == '"') {
      quote_open = !quote_open;
      after_opening_quote = quote_open;
    }
    append_character(out, text, i);
  }
  return std::string(trim_whitespace(out));
}

std::string remove_hesitations(std::string_view input) {
  std::string storage;
  const std::string_view text = valid_utf8(input, storage);
  std::string out;
  out.reserve(text.size());
  std::string last_kept_key;
  bool kept_any = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t word_begin = i;
    while (word_begin < text.size()) {
      size_t next = word_begin;
      if (!is_whitespace(next_code_point(text, next))) break;
      word_begin = next;
    }
    size_t word_end = word_begin;
    while (word_end < text.size()) {
      size_t next = word_end;
      if (is_whitespace(next_code_point(text, next))) break;
      word_end = next;
    }
    i = word_end;
    if (word_begin == word_end) break;
    const std::string_view word = text.substr(word_begin, word_end - word_begin);
    if (is_hesitation(to_lower(trim_code_points(word, is_edge_punctuation)))) continue;
    std::string key = to_lower(alphanumeric_core(word));
    if (kept_any && !key.empty() && key == last_kept_key) continue;
    if (kept_any) out.push_back(' ');
    out.append(word);
    last_kept_key = std::move(key);
    kept_any = true;
  }
  return out;
}

std::string capitalize_sentences(std::string_view input) {
  std::string storage;
  const std::string_view text = valid_utf8(input, storage);
  std::string out;
  out.reserve(text.size());
  bool capitalize_next = true;
  for (size_t i = 0; i < text.size();) {
    size_t after = i;
    const char32_t c = next_code_point(text, after);
    if (capitalize_next && is_alphabetic(c)) {
      append_upper(out, c);
      capitalize_next = false;
      i = after;
      continue;
    }
    append_character(out, text, i);
    if (c == '.' || c == '!' || c == '?')
      capitalize_next = true;
    else if (!is_whitespace(c))
      capitalize_next = false;
  }
  return out;
}

std::string postprocess_transcript(std::string_view text, bool spoken_punctuation, bool improve_phrasing,
                                   std::span<const WordReplacement> word_replacements) {
  std::string storage;
  Rewrite rewrite = start_rewrite(trim_whitespace(valid_utf8(text, storage)));
  if (spoken_punctuation) apply_spoken_punctuation(rewrite);
  apply_word_replacements(rewrite, word_replacements);
  std::string result = normalize_punctuation_spacing(rewrite.current.text);
  if (improve_phrasing) result = capitalize_sentences(remove_hesitations(result));
  return result;
}

}  // namespace parlivo::engine
