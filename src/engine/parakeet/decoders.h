#pragma once
// The decoder chain of a "tokenizer.json": Metaspace, ByteLevel, WordPiece, BPEDecoder, CTC,
// Replace, Strip, ByteFallback, Fuse and Sequence, each a step from a token list to a new one,
// built from the file's "decoder" object by a table of builders named by type.
// Threads: a built chain may be run from any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::engine::parakeet {

using Tokens = std::vector<std::string>;

// One decoder of the chain: turns the token list into a new token list, or into nothing when
// the new list would hold more than `limit` bytes of text.
class DecoderStep {
 public:
  using Result = std::expected<std::optional<Tokens>, std::string>;
  using Apply = std::function<Result(Tokens, size_t limit)>;
  explicit DecoderStep(Apply apply) : apply_(std::move(apply)) {}
  Result operator()(Tokens tokens, size_t limit) const { return apply_(std::move(tokens), limit); }

 private:
  Apply apply_;
};

using DecoderSteps = std::vector<std::shared_ptr<const DecoderStep>>;

// The bytes of text the tokens hold.
size_t text_size(const Tokens& tokens);

// Appends the steps of the decoder `spec` (a Sequence's in order, nested at most 16 deep) to
// `steps`; failure is a cause text.
std::expected<void, std::string> add_decoder(const nlohmann::json& spec, DecoderSteps& steps, int depth);

}  // namespace parlivo::engine::parakeet
