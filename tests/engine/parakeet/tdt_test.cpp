// TDT decoding: token and duration choice, the greedy loop on real runs of scripted
// decoder-joint models, the text rules, and the error paths.

#include "engine/parakeet/parakeet_model.h"
#include "engine/parakeet/tdt.h"
#include "parakeet_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo::engine::parakeet {
namespace {

using nlohmann::json;

// The first vocab_size scores belong to the tokens, and whatever follows them scores the
// durations. The chosen duration is the position of the best score in that second part.
struct ChoiceCase {
  const char* name;
  std::vector<float> scores;
  uint64_t vocab_size;
  uint32_t token;
  size_t duration;
};

class ParakeetTdtChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ParakeetTdtChoice, TokenAndDuration) {
  const auto& c = GetParam();
  const auto choice = choose_token_and_duration(c.scores, c.vocab_size);
  EXPECT_EQ(choice.token, c.token);
  EXPECT_EQ(choice.duration, c.duration);
}

// In {0, 9, 1, 5, 0, 1, 2, 8, 3} with a vocabulary of 4, token 1 wins with 9 and duration 3 with
// 8. A lone extra value can only be duration 0, however high it is. Ties go to the higher index in
// both parts: {7, 7, 1, 7} gives token 3 and {3, 3} gives duration 1. With no scores at all the
// last id, 3, is taken as the blank.
INSTANTIATE_TEST_SUITE_P(
    Scores, ParakeetTdtChoice,
    testing::Values(ChoiceCase{"ExactlyVocab", {0, 9, 1, 5}, 4, 1, 0},
                    ChoiceCase{"OneExtraValue", {0, 9, 1, 5, 99}, 4, 1, 0},
                    ChoiceCase{"FourthDurationIsThree", {0, 9, 1, 5, 0, 1, 2, 8, 3}, 4, 1, 3},
                    ChoiceCase{"TiesGoHigh", {7, 7, 1, 7, 3, 3}, 4, 3, 1},
                    ChoiceCase{"SingleCandidate", {5}, 1, 0, 0},
                    ChoiceCase{"NoScoresIsBlank", {}, 4, 3, 0},
                    ChoiceCase{"FewerThanVocab", {1, 4}, 4, 1, 0}),
    [](const auto& param) { return std::string(param.param.name); });

struct TextCase {
  const char* name;
  std::vector<std::string> vocab;
  std::vector<uint32_t> ids;
  std::string text;
};

class ParakeetTdtText : public testing::TestWithParam<TextCase> {};

TEST_P(ParakeetTdtText, TokensToText) {
  const auto& c = GetParam();
  EXPECT_EQ(join_token_text(tdt_token_texts(c.vocab, c.ids)), c.text);
}

// A piece made only of digits gets a blank before it when it follows a word, as in "casa 25".
// After a lone letter or other digits it is joined ("x25", "1025"), except that "a" gives "a 25".
// "2a" is not all digits, so it is joined as it stands. Pieces such as "<blk>", "<pad>" and "<b>"
// disappear, while "<unk>" stays in the text. The trimmed white space includes the ideographic and
// the no-break space.
INSTANTIATE_TEST_SUITE_P(
    Vocab, ParakeetTdtText,
    testing::Values(TextCase{"WordMark", {"casa", "▁de"}, {0, 1}, "casa de"},
                    TextCase{"DigitsAfterWord", {"casa", "25"}, {0, 1}, "casa 25"},
                    TextCase{"DigitsAfterSingleLetter", {"x", "25"}, {0, 1}, "x25"},
                    TextCase{"DigitsAfterLetterA", {"a", "25"}, {0, 1}, "a 25"},
                    TextCase{"DigitsAfterAccentedWord", {"Olá", "25"}, {0, 1}, "Olá 25"},
                    TextCase{"DigitsAfterDigits", {"10", "25"}, {0, 1}, "1025"},
                    TextCase{"DigitThenLetter", {"casa", "2a"}, {0, 1}, "casa2a"},
                    TextCase{"DigitsFirst", {"25", "casa"}, {0, 1}, "25casa"},
                    TextCase{"UnknownKept", {"▁ola", "<unk>"}, {0, 1}, "ola<unk>"},
                    TextCase{"MarkupDropped", {"<blk>", "▁ola", "<pad>", "x"}, {0, 1, 2, 0}, "ola"},
                    TextCase{"MarkupDoesNotCountForSpacing", {"casa", "<b>", "25"}, {0, 1, 2}, "casa 25"},
                    TextCase{"IdsPastTheVocabSkipped", {"▁a", "▁b"}, {0, 7, 1}, "a b"},
                    TextCase{"WhiteSpaceTrimmed", {"\u3000▁ola▁", "\u00a0"}, {0, 1}, "ola"}),
    [](const auto& param) { return std::string(param.param.name); });

class ParakeetTdt : public testing::Test {
 protected:
  // The preset's vocabulary: 0 "▁✗" (the fixture's error token), 1 "▁casa", 2 "▁de", 3 "2",
  // 4 "5", 5 "<unk>", 6 "<blk>" (the blank).
  std::expected<std::string, ParakeetError> transcribe(const json& spec, size_t samples = 16000) {
    // Each call gets a directory of its own, so a test can transcribe with several specs in a loop
    // without one package overwriting another.
    const auto package = dir_ / ("pkg" + std::to_string(count_++));
    // Failures of the set-up come back as model errors too, so text_of and error_of report them
    // with their message.
    if (!test::make_package(package, "tdt", spec)) return std::unexpected(model_error("no fixture"));
    auto config = make_execution_config();
    if (!config) return std::unexpected(model_error(config.error()));
    auto model = load_tdt_model(package, *config);
    if (!model) return std::unexpected(model.error());
    return transcribe_tdt(*model, test::test_audio(samples));
  }

  // A failure returns "<failed>" and not an empty string, because empty text is a valid result for
  // very short audio. The error is read only when the expectation fails, that is, when there is
  // one.
  std::string text_of(const json& spec, size_t samples = 16000) {
    auto text = transcribe(spec, samples);
    EXPECT_TRUE(text) << text.error().display();
    return text ? *text : "<failed>";
  }

  // Returns an empty string if transcription unexpectedly succeeds, which then fails the prefix
  // comparison in the caller as well.
  std::string error_of(const json& spec) {
    auto text = transcribe(spec);
    EXPECT_FALSE(text) << *text;
    return text ? "" : text.error().display();
  }

  // One line of the script: what the model scores highest at this frame once this many tokens are
  // out. The emitted count runs over the whole recording and leaves blanks out, so it does not
  // start again at a new frame.
  static json step(int frame, int emitted, int token, int duration) {
    return {{"frame", frame}, {"emitted", emitted}, {"token", token}, {"duration", duration}};
  }

  test::TempDir dir_;
  int count_ = 0;
};

TEST_F(ParakeetTdt, ScriptedSequenceWithStatesAndTargets) {
  // The decoder-joint scores "✗" whenever the fed last token or the two states are wrong.
  EXPECT_EQ(text_of({}), "casa de 25");
}

TEST_F(ParakeetTdt, SpeakerInputsAreGivenWhenDeclared) {
  EXPECT_EQ(text_of({{"encoder", {{"speaker", true}}}}), "casa de 25");
}

// The only token is scripted at frame 5. A loop bounded by an encoded length of one would stop
// long before it and give empty text.
TEST_F(ParakeetTdt, EncodedLengthsDoNotShortenDecoding) {
  EXPECT_EQ(text_of({{"encoder", {{"lengths", "one"}}}, {"steps", json::array({step(5, 0, 1, 1)})}}), "casa");
}

// Steps 0 to 9 give "casa" with duration 0, which keeps the loop on frame 0. Steps 10 and 11 would
// give "2" and are there to show up in the text if the cap were higher. After the tenth token the
// loop has to move to frame 1 by itself, where the count of 10 selects "de".
TEST_F(ParakeetTdt, AtMostTenTokensPerFrame) {
  json steps = json::array();
  for (int n = 0; n < 12; ++n) steps.push_back(step(0, n, n < 10 ? 1 : 3, 0));
  steps.push_back(step(1, 10, 2, 1));
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += " casa";
  EXPECT_EQ(text_of({{"steps", steps}}), expected.substr(1) + " de");
}

// The "2" scripted at frame 1 would appear in the text if the first blank moved on by less than
// its duration.
TEST_F(ParakeetTdt, BlankAdvancesByItsDurationOrOne) {
  // A blank with duration 3 skips frames 1 and 2; a blank with duration 0 advances by one.
  EXPECT_EQ(text_of({{"steps", json::array({step(0, 0, 6, 3), step(1, 0, 3, 1), step(3, 0, 1, 0), step(3, 1, 6, 0),
                                            step(4, 1, 2, 1)})}}),
            "casa de");
}

// "casa" with duration 2 leads from frame 0 straight to frame 2; stopping at frame 1 would add a
// "2" to the text.
TEST_F(ParakeetTdt, TokenWithDurationMovesOn) {
  EXPECT_EQ(text_of({{"steps", json::array({step(0, 0, 1, 2), step(1, 1, 3, 1), step(2, 1, 2, 1)})}}), "casa de");
}

// The first seven scores are the vocabulary: ids 1 and 2 tie at 5, and id 2, "de", wins. The other
// five are durations, where the 9 selects duration 1.
TEST_F(ParakeetTdt, TiedScoresGiveTheHigherToken) {
  EXPECT_EQ(text_of({{"steps", json::array({{{"frame", 0}, {"emitted", 0}, {"scores", {0, 5, 5, 0, 0, 0, 0, 0, 9, 0, 0, 0}}}})}}),
            "de");
}

// With no duration scores, or only one, the duration is 0, so a token stays on its frame and a
// blank must follow to reach the next. Here that takes two steps on each of frames 0 and 1.
TEST_F(ParakeetTdt, WithoutDurationScoresEveryTokenStays) {
  for (int durations : {0, 1}) {
    EXPECT_EQ(text_of({{"durations", durations},
                       {"steps", json::array({step(0, 0, 1, 0), step(0, 1, 6, 0), step(1, 1, 2, 0), step(1, 2, 6, 0)})}}),
              "casa de")
        << durations;
  }
}

// Too little audio is a success with no text, not an error: text_of would fail the test on an
// error.
TEST_F(ParakeetTdt, AudioShorterThanAHopGivesEmptyText) { EXPECT_EQ(text_of({}, 100), ""); }

// The full text shows that the second state reaches the next step intact in its own type, since a
// wrong state would bring up the error token.
TEST_F(ParakeetTdt, StateOfAnotherTypeIsKept) {
  EXPECT_EQ(text_of({{"decoder", {{"state2", "double"}}}}), "casa de 25");
}

// Only the start of each message is compared, because several go on with details from ONNX
// Runtime. The prefixes also tell errors found by the decoder's own checks from those raised by a
// run of the model.
TEST_F(ParakeetTdt, ModelErrors) {
  const std::vector<std::pair<json, std::string>> cases{
      {{{"encoder", {{"outputs", "2d"}}}}, "Model error: Expected 3D tensor for encoder output, got shape: [16, 13]"},
      {{{"encoder", {{"outputs", "int"}}}}, "Model error: Failed to extract encoder output: "},
      {{{"encoder", {{"lengths", "empty"}}}}, "Model error: Empty tensor for encoder lengths"},
      {{{"encoder", {{"lengths", "float"}}}}, "Model error: Failed to extract encoder lengths: "},
      {{{"decoder", {{"outputs", "int"}}}}, "Model error: Failed to extract logits: "},
      {{{"decoder", {{"outputs", "missing"}}}}, "Model error: Model has no output named \"outputs\""},
      {{{"decoder", {{"state1", "2d"}}}}, "Model error: Failed to update state_h: expected a 3-D state, got shape: [2, 640]"},
      {{{"decoder", {{"targets_type", "int64"}}}}, "ONNX Runtime error: "},
      {{{"encoder", {{"no_length", true}}}}, "ONNX Runtime error: 2 inputs were provided, but the model only accepts 1."},
  };
  for (const auto& [spec, error] : cases) EXPECT_TRUE(error_of(spec).starts_with(error)) << spec.dump() << "\n" << error;
}

}  // namespace
}  // namespace parlivo::engine::parakeet
