#pragma once
// Greedy CTC decoding of the CTC package: best class per output frame, repeats collapsed,
// blanks removed, and the ids turned into text through the package's tokenizer.

#include "engine/parakeet/parakeet_error.h"
#include "engine/parakeet/parakeet_model.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace parlivo::engine::parakeet {

std::expected<std::string, ParakeetError> transcribe_ctc(CtcModel& model, std::vector<float> samples);

// Ids of a frames × classes score matrix: each row's best class (ties to the higher index),
// emitted when it differs from the previous row's and is not the blank.
std::vector<uint32_t> collapse_best_classes(std::span<const float> scores, size_t frames, size_t classes,
                                            uint32_t blank_id);

// One text per id that added text when the ids are decoded prefix by prefix.
std::vector<std::string> prefix_token_texts(const Tokenizer& tokenizer, std::span<const uint32_t> ids);

}  // namespace parlivo::engine::parakeet
