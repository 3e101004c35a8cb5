/*
 * Turns samples into text in one model run: features go in with an attention mask, and the logits
 * that come back are reduced to token ids and then to text. Errors from each stage are returned at
 * once as a ParakeetError. The text is built from growing prefixes of the ids, so each piece is
 * what one more id adds to the decoded whole.
 */
#include "engine/parakeet/ctc.h"

#include "base/text_util.h"
#include "engine/parakeet/tdt.h"

#include <format>

namespace parlivo::engine::parakeet {

std::vector<uint32_t> collapse_best_classes(std::span<const float> scores, size_t frames, size_t classes,
                                            uint32_t blank_id) {
  std::vector<uint32_t> ids;
  std::optional<uint32_t> previous;
  for (size_t t = 0; t < frames; ++t) {
    const auto best = static_cast<uint32_t>(last_argmax(scores.subspan(t * classes, classes)));
    if (best != previous && best != blank_id) ids.push_back(best);
    // Blanks are remembered too, so a blank between two equal classes keeps both: the rows 5, 5,
    // blank, 5 give the ids 5, 5.
    previous = best;
  }
  return ids;
}

std::vector<std::string> prefix_token_texts(const Tokenizer& tokenizer, std::span<const uint32_t> ids) {
  std::vector<std::string> texts;
  size_t previous_length = 0;
  for (size_t k = 1; k <= ids.size(); ++k) {
    auto decoded = tokenizer.decode_token_ids(ids.first(k));
    // A prefix that fails to decode leaves previous_length alone, so its text comes out with the
    // next prefix that decodes. Each prefix is decoded from its first id, so the work grows with
    // the square of the id count.
    if (!decoded) continue;
    if (decoded->size() > previous_length) {
      size_t start = previous_length;
      // A shorter earlier prefix may end inside a character of this one.
      while (start < decoded->size() && is_continuation_byte((*decoded)[start])) ++start;
      if (start < decoded->size()) texts.push_back(decoded->substr(start));
    }
    previous_length = decoded->size();
  }
  return texts;
}

std::expected<std::string, ParakeetError> transcribe_ctc(CtcModel& model, std::vector<float> samples) {
  auto features = extract_features(std::move(samples), model.preprocessor, model.features);
  if (!features) return std::unexpected(features.error());
  const auto frames = static_cast<int64_t>(features->frames);
  // One recording per batch means no padding, so every frame is marked as real.
  std::vector<int64_t> mask(features->frames, 1);
  std::vector<NamedInput> inputs;
  auto added = add_input(inputs, "input_features",
                         tensor_over(features->values, {1, frames, static_cast<int64_t>(features->bins)}))
                   .and_then([&] { return add_input(inputs, "attention_mask", tensor_over(mask, {1, frames})); });
  if (!added) return std::unexpected(added.error());
  auto outputs = run_session(model.session, std::move(inputs));
  if (!outputs) return std::unexpected(outputs.error());
  auto logits_value = outputs->get("logits");
  if (!logits_value) return std::unexpected(logits_value.error());
  auto logits = read_float_tensor(**logits_value);
  if (!logits) return std::unexpected(model_error("Failed to extract logits: " + logits.error()));
  if (logits->shape.size() != 3)
    return std::unexpected(model_error("Expected 3D logits, got shape: " + format_shape(logits->shape)));
  if (logits->shape[0] != 1) return std::unexpected(model_error(std::format("Expected batch size 1, got {}", logits->shape[0])));

  const auto ids = collapse_best_classes(logits->values, static_cast<size_t>(logits->shape[1]),
                                         static_cast<size_t>(logits->shape[2]), model.blank_id);
  // prefix_token_texts skips failures silently; decoding the full list first is what turns an
  // undecodable result into an error.
  if (auto whole = model.tokenizer.decode_token_ids(ids); !whole)
    return std::unexpected(tokenizer_error("Failed to decode: " + whole.error()));
  return join_token_text(prefix_token_texts(model.tokenizer, ids));
}

}  // namespace parlivo::engine::parakeet
