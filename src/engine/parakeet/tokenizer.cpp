/*
 * Turns the JSON text of a tokenizer into two id-to-text tables, a set of special texts and a list
 * of decoders, then uses them to turn ids into text. Loading fills a local object that is handed
 * out only once its sections have been accepted, so a failure never yields a half-filled
 * tokenizer. Decoding changes no member: it collects the token texts, passes the whole list
 * through the decoders in order and concatenates what comes out.
 */
#include "engine/parakeet/tokenizer.h"

#include "base/json_strict.h"
#include "base/log.h"
#include "engine/parakeet/decoders.h"
#include "engine/parakeet/tokenizer_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <format>

namespace parlivo::engine::parakeet {

using json = nlohmann::json;

std::expected<Tokenizer, std::string> Tokenizer::load(std::string_view json_text) {
  // Whatever the file holds, its reading ends here: a value of an unexpected type must not throw
  // past the loader.
  try {
    return load_parsed(json_text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Tokenizer, std::string> Tokenizer::load_parsed(std::string_view json_text) {
  auto parsed = parse_json_bounded<json>(json_text);
  // Tested before the general failure below, which would otherwise answer with the parser's own
  // detail instead of naming the depth limit.
  if (!parsed && parsed.error().fault == JsonFault::TooDeep)
    return std::unexpected(std::format("tokenizer.json is nested deeper than {} levels", MAX_JSON_DEPTH));
  if (!parsed) return std::unexpected(parsed.error().detail);
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected("tokenizer.json is not a JSON object");

  Tokenizer tokenizer;
  if (const auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
    if (!added->is_array()) return std::unexpected("added_tokens must be a list");
    for (const auto& entry : *added) {
      if (!entry.is_object() || !entry.contains("content") || !entry["content"].is_string())
        return std::unexpected("added token without content");
      // A missing id becomes a null value here, which token_id refuses just as it does a text or a
      // negative number.
      const auto id = token_id(entry.value("id", json()));
      if (!id) return std::unexpected("added token without a valid id");
      const auto content = entry["content"].get<std::string>();
      tokenizer.added_[*id] = content;
      // Special tokens are remembered by text, not by id, so a vocabulary entry with the same text
      // is skipped in decoding too.
      if (bool_field(entry, "special", false)) tokenizer.special_.insert(content);
    }
  }

  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) return std::unexpected("tokenizer.json has no model");
  const auto vocab = model->find("vocab");
  if (vocab == model->end()) return std::unexpected("the model has no vocab");
  if (vocab->is_object()) {
    for (const auto& [token, value] : vocab->items()) {
      const auto id = token_id(value);
      if (!id) return std::unexpected(std::format("invalid id for token {}", token));
      tokenizer.vocab_[*id] = token;
    }
  } else if (vocab->is_array()) {
    for (size_t i = 0; i < vocab->size(); ++i) {
      const auto& entry = (*vocab)[i];
      if (!entry.is_array() || entry.empty() || !entry[0].is_string())
        return std::unexpected(std::format("vocab entry {} is not a [token, score] pair", i));
      // In the list form the position is the id: the third pair gets id 2. The score is not kept.
      tokenizer.vocab_[static_cast<uint32_t>(i)] = entry[0].get<std::string>();
    }
  } else {
    return std::unexpected("the model vocab must be an object or a list");
  }

  if (const auto decoder = root.find("decoder"); decoder != root.end() && !decoder->is_null()) {
    if (auto added = add_decoder(*decoder, tokenizer.decoder_, 0); !added) return std::unexpected(added.error());
    // Kept apart from the chain itself: a decoder entry that adds no steps still means joining
    // without spaces.
    tokenizer.has_decoder_ = true;
  }
  return tokenizer;
}

std::expected<std::string, std::string> Tokenizer::decode_token_ids(std::span<const uint32_t> ids) const {
  Tokens tokens;
  for (uint32_t id : ids) {
    const std::string* token = nullptr;
    // Added tokens win over the vocabulary when both hold the id. An id found in neither is
    // dropped without an error.
    if (const auto it = added_.find(id); it != added_.end()) token = &it->second;
    else if (const auto v = vocab_.find(id); v != vocab_.end()) token = &v->second;
    if (!token || special_.contains(*token)) continue;
    tokens.push_back(*token);
  }
  std::string text;
  if (!has_decoder_) {
    for (size_t i = 0; i < tokens.size(); ++i) text += (i ? " " : "") + tokens[i];
    return text;
  }
  // Replace decoders can grow the text without end ("a" into "aa", forty times over). The chain
  // stops before the decoder that would pass the limit, and the text the earlier ones made is kept.
  const size_t limit = std::max(MAX_DECODED_TEXT_BYTES, text_size(tokens));
  for (const auto& decode : decoder_) {
    auto next = (*decode)(tokens, limit);
    if (!next) return std::unexpected(next.error());
    // Two outcomes are told apart: an error above fails the whole decoding, while an empty result
    // means the limit was reached and `tokens` still holds the previous step's output.
    if (!*next) {
      log::engine().warn("Decodificação do tokenizer interrompida: o texto passaria de {} bytes; os decodificadores "
                         "seguintes não foram aplicados.",
                         limit);
      break;
    }
    tokens = std::move(**next);
  }
  for (const auto& t : tokens) text += t;
  return text;
}

}  // namespace parlivo::engine::parakeet
