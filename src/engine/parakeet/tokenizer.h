#pragma once
// Decoding of token ids with the tokenizer of a "tokenizer.json" file: the model vocabulary (a
// token-to-id object or a list of [token, score] pairs), added tokens, the special-token set and
// the decoder chain (Metaspace, ByteLevel, WordPiece, BPEDecoder, CTC, Replace, Strip,
// ByteFallback, Fuse, Sequence). The chain is decoders.h, which reads the file's fields with
// tokenizer_json.h and matches Replace patterns with oniguruma_regex.h.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parlivo::engine::parakeet {

// The longest text the decoder chain may make, unless the tokens were longer to begin with.
inline constexpr size_t MAX_DECODED_TEXT_BYTES = 256 * 1024;

class DecoderStep;

class Tokenizer {
 public:
  // From the full text of the file; failure is a cause text.
  static std::expected<Tokenizer, std::string> load(std::string_view json_text);

  // The text of the ids with special tokens skipped; failure is a cause text. The decoders stop
  // before the first one that would make the text longer than the limit above (a warning is logged).
  std::expected<std::string, std::string> decode_token_ids(std::span<const uint32_t> ids) const;

 private:
  static std::expected<Tokenizer, std::string> load_parsed(std::string_view json_text);

  std::unordered_map<uint32_t, std::string> added_;
  std::unordered_set<std::string> special_;  // contents of the added tokens marked special
  std::unordered_map<uint32_t, std::string> vocab_;
  std::vector<std::shared_ptr<const DecoderStep>> decoder_;
  bool has_decoder_ = false;  // without one the tokens are joined with single spaces
};

}  // namespace parlivo::engine::parakeet
