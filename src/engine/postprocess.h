#pragma once
// Turns an engine's raw text into the text that is delivered: spoken punctuation, the user's
// replacement dictionary, spacing around punctuation and, on request, tidier phrasing.
// Every function takes and returns UTF-8; malformed input comes out as U+FFFD and nothing fails.

#include "engine/word_replacement.h"

#include <span>
#include <string>
#include <string_view>

namespace parlivo::engine {

std::string postprocess_transcript(std::string_view text, bool spoken_punctuation, bool improve_phrasing,
                                   std::span<const WordReplacement> word_replacements);

// Replaces every whole-word, case-insensitive occurrence of `from` (trimmed) by `to`, left to
// right and without overlap; the rest of the text is copied unchanged.
std::string replace_phrase(std::string_view text, std::string_view from, std::string_view to);
std::string trim_non_alphanumeric(std::string_view word);

std::string apply_spoken_punctuation(std::string_view text);
// The longest text the replacement rules may make, unless the text was longer to begin with.
inline constexpr size_t MAX_DICTIONARY_TEXT_BYTES = 256 * 1024;

// Longest `from` first; rules of equal length keep their order; blank `from`s are ignored. The
// rules stop before the first one that would make the text longer than the limit above.
std::string apply_word_replacements(std::string_view text, std::span<const WordReplacement> rules);
std::string normalize_punctuation_spacing(std::string_view text);
std::string remove_hesitations(std::string_view text);
std::string capitalize_sentences(std::string_view text);

}  // namespace parlivo::engine
