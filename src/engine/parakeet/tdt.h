#pragma once
// Greedy token-and-duration decoding of a TDT package: the encoder runs once over the whole
// recording, then the decoder-joint proposes one token and a frame advance per step.

#include "engine/parakeet/onnx_session.h"
#include "engine/parakeet/parakeet_error.h"
#include "engine/parakeet/parakeet_model.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace parlivo::engine::parakeet {

inline constexpr size_t MAX_TOKENS_PER_FRAME = 10;

// Where one pass's time went, each figure timed around its own call within the pass.
struct TdtPassTimes {
  std::chrono::nanoseconds features{};
  std::chrono::nanoseconds encoder_runs{};
  std::chrono::nanoseconds decoder_runs{};
  size_t decoder_steps = 0;
};

// With `times`, the pass also says where its time went (the benchmark's view of it).
std::expected<std::string, ParakeetError> transcribe_tdt(TdtModel& model, std::vector<float> samples,
                                                         TdtPassTimes* times = nullptr);

// The encoder's "outputs" as an owned [1, D, T'] array.
std::expected<FloatTensor, ParakeetError> read_encoder_output(const Ort::Value& value);
// The first element of the encoder's "encoded_lengths".
std::expected<int64_t, ParakeetError> read_encoded_lengths(const Ort::Value& value);

// Index of the largest value (0 for none); a later equal value wins.
size_t last_argmax(std::span<const float> values);

struct TokenChoice {
  uint32_t token;
  size_t duration;  // encoder frames to advance
};

// The best of the first `vocab_size` scores and the best of the duration scores after them,
// ties going to the higher index.
TokenChoice choose_token_and_duration(std::span<const float> scores, uint64_t vocab_size);

// Vocabulary texts of the ids with word marks as spaces, digits set apart from a preceding
// word, and markup tokens other than "<unk>" dropped; one text per kept token.
std::vector<std::string> tdt_token_texts(const std::vector<std::string>& vocab, std::span<const uint32_t> ids);

// The token texts concatenated, with leading and trailing Unicode white space removed.
std::string join_token_text(std::span<const std::string> texts);

}  // namespace parlivo::engine::parakeet
