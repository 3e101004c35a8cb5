/*
 * Checks the JSON type of a value before converting it, because the library's get throws on a
 * mismatch. The field readers look keys up with find, which also answers "not found" on a value
 * that is no object.
 */
#include "engine/parakeet/tokenizer_json.h"

#include "base/text_util.h"

namespace parlivo::engine::parakeet {

using json = nlohmann::json;

std::string text_field(const json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_field(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<size_t> count_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return size_t{0};
  static_assert(sizeof(size_t) == sizeof(uint64_t));
  if (it->is_number_unsigned()) return static_cast<size_t>(it->get<uint64_t>());
  // Reached by whole numbers stored as signed; -1 falls through to none, as does 3.0, which is
  // stored as floating point.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<size_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<char32_t> single_code_point(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  size_t end = 0;
  const char32_t first = next_code_point(text, end);
  // Decoding the first character moves `end` past it, so "ab" stops at 1 of 2 bytes and is
  // refused.
  if (end != text.size()) return std::nullopt;
  return first;
}

std::optional<uint32_t> token_id(const json& value) {
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  // Negatives must go before the unsigned read below, where -1 would wrap to a huge value.
  if (value.is_number_integer() && value.get<int64_t>() < 0) return std::nullopt;
  const auto id = value.get<uint64_t>();
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace parlivo::engine::parakeet
