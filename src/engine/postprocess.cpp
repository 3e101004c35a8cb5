#include "engine/postprocess.h"

#include "text_util.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace parlivo::engine {
namespace {

// Longer phrases that contain shorter ones come first, so "ponto e vírgula" is never read as
// "ponto" followed by "vírgula". The spoken forms are stored lower-case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kSpokenPunctuation{{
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

constexpr std::array<std::string_view, 10> kHesitationWords{"ah", "eh", "uh", "er", "mm", "hmm", "hum", "uhm", "ãh", "éé"};

bool is_closing_mark(char32_t c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool takes_no_space_before(char32_t c) { return c == '\n' || c == '"' || is_closing_mark(c); }
bool is_edge_punctuation(char32_t c) { return is_closing_mark(c) || c == '"' || c == U'\u2026'; }

// A phrase only matches where it is not glued to a letter, digit, "_" or an accent of its own.
bool is_word_character(char32_t c) { return c == '_' || is_alphanumeric(c) || is_combining_mark(c); }

// A text with its lower-case form. `origin[k]` is the offset in `text` of the character whose
// lower-case form starts at `lower[k]`, or kInside for the other bytes of that form; a last entry
// holds text.size(). Matching runs on `lower`, copying on `text`, so characters whose lower case
// has another length (U+0130, U+212A) keep the text aligned.
struct FoldedText {
  std::string text;
  std::string lower;
  std::vector<uint32_t> origin{0};
};

constexpr uint32_t kInside = std::numeric_limits<uint32_t>::max();

void append_folded(FoldedText& out, std::string_view valid_text) {
  const size_t base = out.text.size();
  out.origin.pop_back();
  for (size_t i = 0; i < valid_text.size();) {
    const size_t start = i;
    append_lower(out.lower, next_code_point(valid_text, i));
    out.origin.push_back(static_cast<uint32_t>(base + start));
    out.origin.resize(out.lower.size(), kInside);
  }
  out.text.append(valid_text);
  out.origin.push_back(static_cast<uint32_t>(out.text.size()));
}

FoldedText fold(std::string_view valid_text) {
  FoldedText folded;
  folded.origin.reserve(valid_text.size() + 1);
  append_folded(folded, valid_text);
  return folded;
}

// Copies text[text_from, text_to) and lower[lower_from, lower_to), which describe the same
// characters, onto the end of `out`.
void append_folded_range(FoldedText& out, const FoldedText& in, size_t text_from, size_t text_to, size_t lower_from,
                         size_t lower_to) {
  const size_t base = out.text.size();
  out.origin.pop_back();
  for (size_t k = lower_from; k < lower_to; ++k) {
    const uint32_t at = in.origin[k];
    out.origin.push_back(at == kInside ? kInside : static_cast<uint32_t>(at - text_from + base));
  }
  out.text.append(in.text, text_from, text_to - text_from);
  out.lower.append(in.lower, lower_from, lower_to - lower_from);
  out.origin.push_back(static_cast<uint32_t>(out.text.size()));
}

bool stands_alone(std::string_view text, size_t begin, size_t end) {
  if (begin > 0 && is_word_character(previous_code_point(text, begin))) return false;
  return end == text.size() || !is_word_character(next_code_point(text, end));
}

// `phrase` is lower-case and not empty; `to` is valid UTF-8.
void replace_folded(FoldedText& folded, std::string_view phrase, std::string_view to) {
  size_t at = folded.lower.find(phrase);
  if (at == std::string::npos) return;
  FoldedText out;
  out.text.reserve(folded.text.size());
  out.lower.reserve(folded.lower.size());
  out.origin.reserve(folded.origin.size());
  size_t text_done = 0;
  size_t lower_done = 0;
  bool replaced = false;
  for (; at != std::string::npos; at = folded.lower.find(phrase, at)) {
    const uint32_t begin = folded.origin[at];
    const uint32_t end = folded.origin[at + phrase.size()];
    if (begin == kInside || end == kInside || !stands_alone(folded.text, begin, end)) {
      ++at;
      continue;
    }
    append_folded_range(out, folded, text_done, begin, lower_done, at);
    append_folded(out, to);
    text_done = end;
    lower_done = at + phrase.size();
    at = lower_done;
    replaced = true;
  }
  if (!replaced) return;
  append_folded_range(out, folded, text_done, folded.text.size(), lower_done, folded.lower.size());
  folded = std::move(out);
}

void apply_spoken_punctuation(FoldedText& folded) {
  for (const auto& [spoken, symbol] : kSpokenPunctuation) replace_folded(folded, spoken, symbol);
}

void apply_word_replacements(FoldedText& folded, std::span<const WordReplacement> rules) {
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
  for (const Rule& rule : usable) replace_folded(folded, rule.phrase, rule.to);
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

std::string_view strip_edge_punctuation(std::string_view word) {
  size_t begin = 0;
  while (begin < word.size()) {
    size_t next = begin;
    if (!is_edge_punctuation(next_code_point(word, next))) break;
    begin = next;
  }
  size_t end = word.size();
  while (end > begin) {
    size_t previous = end;
    if (!is_edge_punctuation(previous_code_point(word, previous))) break;
    end = previous;
  }
  return word.substr(begin, end - begin);
}

bool is_hesitation(std::string_view lower_core) {
  return std::ranges::find(kHesitationWords, lower_core) != kHesitationWords.end();
}

}  // namespace

std::string replace_phrase(std::string_view text, std::string_view from, std::string_view to) {
  std::string text_storage;
  std::string from_storage;
  std::string to_storage;
  FoldedText folded = fold(valid_utf8(text, text_storage));
  const std::string phrase = to_lower(trim_whitespace(valid_utf8(from, from_storage)));
  if (!phrase.empty()) replace_folded(folded, phrase, valid_utf8(to, to_storage));
  return std::move(folded.text);
}

std::string trim_non_alphanumeric(std::string_view input) {
  std::string storage;
  const std::string_view word = valid_utf8(input, storage);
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
  return std::string(word.substr(begin, end - begin));
}

std::string apply_spoken_punctuation(std::string_view text) {
  std::string storage;
  FoldedText folded = fold(valid_utf8(text, storage));
  apply_spoken_punctuation(folded);
  return std::move(folded.text);
}

std::string apply_word_replacements(std::string_view text, std::span<const WordReplacement> rules) {
  std::string storage;
  FoldedText folded = fold(valid_utf8(text, storage));
  apply_word_replacements(folded, rules);
  return std::move(folded.text);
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
    if (is_hesitation(to_lower(strip_edge_punctuation(word)))) continue;
    std::string key = to_lower(trim_non_alphanumeric(word));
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
  FoldedText folded = fold(trim_whitespace(valid_utf8(text, storage)));
  if (spoken_punctuation) apply_spoken_punctuation(folded);
  apply_word_replacements(folded, word_replacements);
  std::string result = normalize_punctuation_spacing(folded.text);
  if (improve_phrasing) result = capitalize_sentences(remove_hesitations(result));
  return result;
}

}  // namespace parlivo::engine
