#pragma once
// Readers of the fields of a "tokenizer.json": each reads one field of an object and answers
// the fallback, or none, when the field is absent or of another type, so a hand-edited file is
// refused with a cause instead of a thrown type error.
// Threads: pure functions, callable from any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace parlivo::engine::parakeet {

std::string text_field(const nlohmann::json& object, const char* key, std::string fallback);
bool bool_field(const nlohmann::json& object, const char* key, bool fallback);

// A count field: absent is 0, otherwise a whole number that is not negative and fits a size;
// none for anything else. Floating-point values, 1e300 among them, are refused rather than
// converted.
std::optional<size_t> count_field(const nlohmann::json& object, const char* key);

// A text of exactly one character.
std::optional<char32_t> single_code_point(const nlohmann::json& value);

// A token id: a whole number from 0 to 2^32 - 1.
std::optional<uint32_t> token_id(const nlohmann::json& value);

}  // namespace parlivo::engine::parakeet
