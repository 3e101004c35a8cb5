/*
 * Transcribes audio with a transducer model in three stages: run_encoder turns samples into
 * encoded frames, decode_greedy walks those frames and emits token ids, and the token helpers turn
 * the ids into text. The decoder runs once per step and is fed the last emitted token and two
 * recurrent states, which change only when a token is emitted. Each step also yields a duration
 * that says how many frames to move on. The first failure in any stage ends the pass.
 */
#include "engine/parakeet/tdt.h"

#include "base/log.h"
#include "base/text_util.h"

#include <format>

namespace parlivo::engine::parakeet {
namespace {

constexpr std::string_view WORD_MARK = "\u2581";
// Multiplies out to 1280 values, which must match the size of the zeroed states made in
// decode_greedy.
const std::vector<int64_t> STATE_SHAPE{2, 1, 640};

// Whether `text` ends in two or more letters, or in exactly the single letter "a".
bool ends_in_word(std::string_view text) {
  size_t i = text.size();
  char32_t last = 0;
  int letters = 0;
  // Two letters settle the answer, so the scan stops there. "sala" passes, as does a lone "a"
  // after a space, but a lone "x" does not.
  while (i > 0 && letters < 2) {
    const char32_t c = previous_code_point(text, i);
    if (!is_alphabetic(c)) break;
    if (letters == 0) last = c;
    ++letters;
  }
  return letters >= 2 || (letters == 1 && last == U'a');
}

bool all_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_word_marks(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // The mark takes several bytes in UTF-8, so the index jumps by its whole length; other bytes
    // are copied singly, which keeps multi-byte characters intact.
    if (text.substr(i).starts_with(WORD_MARK)) {
      out.push_back(' ');
      i += WORD_MARK.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;

// Adds the time of `call` to `sum` when there is one to add to.
template <class Call>
auto timed(std::chrono::nanoseconds* sum, Call&& call) {
  // Without a sum the clock is never read.
  if (!sum) return call();
  const auto start = Clock::now();
  auto result = call();
  *sum += Clock::now() - start;
  return result;
}

// One recurrent state of the decoder. It owns the buffer that the input tensor of the next step
// points to.
struct State {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// A state output that is not a float tensor leaves the state as it was.
std::expected<void, ParakeetError> update_state(const SessionOutputs& outputs, std::string_view name,
                                                std::string_view label, State& state) {
  // A missing output is an error, unlike one of the wrong type, which is only logged below.
  auto output = outputs.get(name);
  if (!output) return std::unexpected(output.error());
  auto tensor = read_float_tensor(**output);
  if (!tensor) {
    log::engine().debug("parakeet: {} não é um tensor float ({}); estado mantido", name, tensor.error());
    return {};
  }
  if (tensor->shape.size() != 3)
    return std::unexpected(model_error(std::format("Failed to update {}: expected a 3-D state, got shape: {}", label,
                                                   format_shape(tensor->shape))));
  // Shape and values are replaced together, so the next step's tensor describes the new buffer
  // correctly.
  state = {std::move(tensor->shape), std::move(tensor->values)};
  return {};
}

std::expected<FloatTensor, ParakeetError> run_encoder(TdtModel& model, std::vector<float> samples, TdtPassTimes* times) {
  auto features = timed(times ? &times->features : nullptr,
                        [&] { return extract_features(std::move(samples), model.preprocessor, model.features); });
  if (!features) return std::unexpected(features.error());
  const size_t frames = features->frames;
  const size_t bins = features->bins;
  std::vector<float> signal(frames * bins);
  // Features come frame by frame, but the encoder input is laid out bin by bin, so this transposes
  // them. With 3 frames and 2 bins, the value for frame 1, bin 1 moves from index 3 to index 4.
  for (size_t t = 0; t < frames; ++t)
    for (size_t f = 0; f < bins; ++f) signal[f * frames + t] = features->values[t * bins + f];
  // The tensors below only borrow these vectors, so they are locals of this function and stay
  // alive until the run is over.
  std::vector<int64_t> length{static_cast<int64_t>(frames)};
  std::vector<float> speaker{1.0f};
  std::vector<float> background{0.0f};

  std::vector<NamedInput> inputs;
  auto added = add_input(inputs, "audio_signal",
                         tensor_over(signal, {1, static_cast<int64_t>(bins), static_cast<int64_t>(frames)}))
                   .and_then([&] { return add_input(inputs, "length", tensor_over(length, {1})); });
  // Only models that declare speaker inputs get them, because the runtime rejects names it does
  // not know. The two are added as a pair on the strength of the first.
  if (added && model.encoder.declares_input("spk_targets"))
    added = add_input(inputs, "spk_targets", tensor_over(speaker, {1, 1})).and_then([&] {
      return add_input(inputs, "bg_spk_targets", tensor_over(background, {1, 1}));
    });
  if (!added) return std::unexpected(added.error());
  auto outputs = timed(times ? &times->encoder_runs : nullptr, [&] { return run_session(model.encoder, std::move(inputs)); });
  if (!outputs) return std::unexpected(outputs.error());
  auto encoded = outputs->get("outputs");
  if (!encoded) return std::unexpected(encoded.error());
  // The tensor is copied out here, so it can be returned after outputs is destroyed.
  auto encoder_output = read_encoder_output(**encoded);
  if (!encoder_output) return std::unexpected(encoder_output.error());
  auto lengths = outputs->get("encoded_lengths");
  if (!lengths) return std::unexpected(lengths.error());
  // Read for its checks only: decoding runs over every encoder frame.
  if (auto length_value = read_encoded_lengths(**lengths); !length_value) return std::unexpected(length_value.error());
  return encoder_output;
}

std::expected<std::vector<uint32_t>, ParakeetError> decode_greedy(TdtModel& model, const FloatTensor& encoded,
                                                                TdtPassTimes* times) {
  const auto vocab_size = model.vocab_size;
  // The blank is the last vocabulary id: a vocabulary of 1025 entries gives 1024.
  const auto blank = static_cast<uint32_t>(vocab_size - 1);
  // The shape is read as batch, hidden size, frames. read_encoder_output has already checked that
  // there are three dimensions.
  const auto hidden = static_cast<size_t>(encoded.shape[1]);
  const auto frames = static_cast<size_t>(encoded.shape[2]);

  State first{STATE_SHAPE, std::vector<float>(2 * 640, 0.0f)};
  State second = first;
  std::vector<uint32_t> emitted;
  // Decoding starts as if a blank had come before, since no token has been emitted yet.
  uint32_t last_token = blank;
  size_t tokens_here = 0;
  std::vector<float> frame(hidden);
  std::vector<int32_t> targets(1);
  std::vector<int32_t> target_length{1};
  // There is no increment in the header: t moves by a predicted duration or by one, and can stay
  // put for several steps.
  for (size_t t = 0; t < frames;) {
    // Gathers one column of the encoder output, whose values for one frame lie frames apart. With
    // 50 frames, t = 3 and d = 2 this reads index 103.
    for (size_t d = 0; d < hidden; ++d) frame[d] = encoded.values[d * frames + t];
    targets[0] = static_cast<int32_t>(last_token);
    std::vector<NamedInput> inputs;
    // All the inputs are added before the first result is checked. The state tensors point into
    // first and second, so those may change only after the run.
    for (auto added : {add_input(inputs, "encoder_outputs", tensor_over(frame, {1, static_cast<int64_t>(hidden), 1})),
                       add_input(inputs, "targets", tensor_over(targets, {1, 1})),
                       add_input(inputs, "target_length", tensor_over(target_length, {1})),
                       add_input(inputs, "input_states_1", tensor_over(first.values, first.shape)),
                       add_input(inputs, "input_states_2", tensor_over(second.values, second.shape))})
      if (!added) return std::unexpected(added.error());
    auto outputs = timed(times ? &times->decoder_runs : nullptr,
                         [&] { return run_session(model.decoder_joint, std::move(inputs)); });
    // Counted before the result is checked, so a failed run is included.
    if (times) ++times->decoder_steps;
    if (!outputs) return std::unexpected(outputs.error());
    auto scores_value = outputs->get("outputs");
    if (!scores_value) return std::unexpected(scores_value.error());
    auto scores = read_float_tensor(**scores_value);
    if (!scores) return std::unexpected(model_error("Failed to extract logits: " + scores.error()));
    const TokenChoice choice = choose_token_and_duration(scores->values, vocab_size);

    // A blank leaves both states and last_token alone, so the next step continues from the last
    // real token.
    if (choice.token != blank) {
      if (auto updated = update_state(*outputs, "output_states_1", "state_h", first); !updated)
        return std::unexpected(updated.error());
      if (auto updated = update_state(*outputs, "output_states_2", "state_c", second); !updated)
        return std::unexpected(updated.error());
      emitted.push_back(choice.token);
      ++tokens_here;
      last_token = choice.token;
    }
    // The limit matters when the model keeps emitting tokens with duration 0: without it, t would
    // never advance and the loop would not end.
    const bool frame_done = choice.token == blank || tokens_here >= MAX_TOKENS_PER_FRAME;
    // From t = 10, a duration of 3 goes to frame 13 whatever the token was. A blank with duration
    // 0 goes to 11, and a token with duration 0 stays at 10 until the limit is reached.
    if (choice.duration != 0) {
      t += choice.duration;
      tokens_here = 0;
    } else if (frame_done) {
      ++t;
      tokens_here = 0;
    }
  }
  return emitted;
}

}  // namespace

size_t last_argmax(std::span<const float> values) {
  size_t best = 0;
  // With >= a tie goes to the later index: {0.5, 0.9, 0.9} gives 2. An empty span gives 0.
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] >= values[best]) best = i;
  return best;
}

std::expected<FloatTensor, ParakeetError> read_encoder_output(const Ort::Value& value) {
  auto tensor = read_float_tensor(value);
  if (!tensor) return std::unexpected(model_error("Failed to extract encoder output: " + tensor.error()));
  // decode_greedy indexes the second and third dimensions without checking, so the rank has to be
  // settled here.
  if (tensor->shape.size() != 3)
    return std::unexpected(
        model_error("Expected 3D tensor for encoder output, got shape: " + format_shape(tensor->shape)));
  return std::move(*tensor);
}

std::expected<int64_t, ParakeetError> read_encoded_lengths(const Ort::Value& value) {
  auto values = read_int64_tensor(value);
  if (!values) return std::unexpected(model_error("Failed to extract encoder lengths: " + values.error()));
  // Has to come before front(), which is undefined on an empty vector.
  if (values->empty()) return std::unexpected(model_error("Empty tensor for encoder lengths"));
  return values->front();
}

TokenChoice choose_token_and_duration(std::span<const float> scores, uint64_t vocab_size) {
  // The scores hold the tokens first and the durations after them. With vocab_size 5 and 8 scores,
  // indexes 0 to 4 choose the token and 5 to 7 the duration, so a peak at 6 means duration 1.
  const size_t token_count = std::min<size_t>(scores.size(), static_cast<size_t>(vocab_size));
  // With no token scores the result is the blank, so the decoder moves on without emitting
  // anything.
  const uint32_t token = token_count == 0 ? static_cast<uint32_t>(vocab_size - 1)
                                          : static_cast<uint32_t>(last_argmax(scores.first(token_count)));
  const size_t durations = scores.size() - token_count;
  // A single duration score offers no choice and counts as 0, the same as none.
  const size_t duration = durations <= 1 ? 0 : last_argmax(scores.subspan(token_count));
  return {token, duration};
}

std::vector<std::string> tdt_token_texts(const std::vector<std::string>& vocab, std::span<const uint32_t> ids) {
  // Holds all the text so far, because the spacing rule below depends on how the previous pieces
  // end.
  std::string running;
  std::vector<std::string> texts;
  for (uint32_t id : ids) {
    if (id >= vocab.size()) continue;
    const std::string& entry = vocab[id];
    // Entries in angle brackets are control tokens and add no text, except "<unk>", which is kept.
    if (!entry.empty() && entry.starts_with('<') && entry.ends_with('>') && entry != "<unk>") continue;
    std::string piece = replace_word_marks(entry);
    // Separates a number from the word before it: after "sala" the piece "12" becomes " 12". A
    // following digit piece "3" stays attached, because the text then ends in a digit, not a
    // letter.
    if (!running.empty() && !piece.starts_with(' ') && all_ascii_digits(piece) && ends_in_word(running))
      piece.insert(piece.begin(), ' ');
    running += piece;
    texts.push_back(std::move(piece));
  }
  return texts;
}

std::string join_token_text(std::span<const std::string> texts) {
  std::string joined;
  for (const auto& text : texts) joined += text;
  // The word mark of the first piece has become a leading space, which the trim removes.
  return std::string(trim_whitespace(joined));
}

std::expected<std::string, ParakeetError> transcribe_tdt(TdtModel& model, std::vector<float> samples,
                                                         TdtPassTimes* times) {
  auto encoded = run_encoder(model, std::move(samples), times);
  if (!encoded) return std::unexpected(encoded.error());
  auto ids = decode_greedy(model, *encoded, times);
  if (!ids) return std::unexpected(ids.error());
  // The ids are turned into text only after decoding has finished, so an error never comes with
  // partial text.
  return join_token_text(tdt_token_texts(model.vocab, *ids));
}

}  // namespace parlivo::engine::parakeet
