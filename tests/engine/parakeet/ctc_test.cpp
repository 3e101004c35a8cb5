// CTC decoding: best class and collapse, prefix decoding into token texts, and real runs of
// scripted CTC models with their error paths.

#include "engine/parakeet/ctc.h"
#include "engine/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo::engine::parakeet {
namespace {

using nlohmann::json;

std::vector<float> rows_with_best(const std::vector<uint32_t>& best, size_t classes) {
  std::vector<float> scores(best.size() * classes, 0.0f);
  for (size_t t = 0; t < best.size(); ++t) scores[t * classes + best[t]] = 1.0f;
  return scores;
}

TEST(ParakeetCtcCollapse, RepeatsCollapseAndBlanksSeparate) {
  EXPECT_EQ(collapse_best_classes(rows_with_best({5, 5, 1024, 5, 7, 7}, 1025), 6, 1025, 1024),
            (std::vector<uint32_t>{5, 5, 7}));
  EXPECT_TRUE(collapse_best_classes(rows_with_best({1024, 1024}, 1025), 2, 1025, 1024).empty());
  EXPECT_TRUE(collapse_best_classes({}, 0, 1025, 1024).empty());
  // Ties go to the higher class; a row of one class, or of none, gives class 0.
  EXPECT_EQ(collapse_best_classes(std::vector<float>{0, 3, 3, 1}, 1, 4, 9), (std::vector<uint32_t>{2}));
  EXPECT_EQ(collapse_best_classes(std::vector<float>{-4}, 1, 1, 9), (std::vector<uint32_t>{0}));
  EXPECT_EQ(collapse_best_classes({}, 2, 0, 9), (std::vector<uint32_t>{0}));
}

Tokenizer tokenizer(std::vector<std::string> pieces, json decoder, json added = json::array()) {
  json vocab = json::array();
  for (const auto& p : pieces) vocab.push_back({p, 0.0});
  json file = {{"model", {{"type", "Unigram"}, {"vocab", vocab}}}, {"added_tokens", added}, {"decoder", decoder}};
  const std::string text = file.dump();
  auto loaded = Tokenizer::load(text);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  return std::move(loaded).value();
}

const json METASPACE = {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}};

TEST(ParakeetCtcPrefix, TokenTextsFromGrowingPrefixes) {
  const auto t = tokenizer({"▁Olá", "▁mundo", "<s>"}, METASPACE, json::array({{{"id", 2}, {"content", "<s>"}, {"special", true}}}));
  EXPECT_EQ(prefix_token_texts(t, std::vector<uint32_t>{0, 2, 1}), (std::vector<std::string>{"Olá", " mundo"}));
}

TEST(ParakeetCtcPrefix, ShorterPrefixResetsTheLength) {
  // "ab" then a byte that makes the text invalid UTF-8 (one replacement character), then "c".
  const auto t = tokenizer({"ab", "<0xC3>", "<0xA1>", "c"}, {{"type", "ByteFallback"}});
  // Prefixes: "ab", "ab\uFFFD" (longer: "\uFFFD"), "abá" (same length 4 -> nothing), "abác".
  EXPECT_EQ(prefix_token_texts(t, std::vector<uint32_t>{0, 1, 2, 3}),
            (std::vector<std::string>{"ab", "\uFFFD", "c"}));
  // A Strip that eats the prefix space makes the second prefix shorter than the first.
  const auto strip = tokenizer({"xyz", "q"}, {{"type", "Sequence"},
                                              {"decoders", json::array({{{"type", "Fuse"}},
                                                                        {{"type", "Replace"}, {"pattern", {{"String", "xyzq"}}}, {"content", "w"}}})}});
  EXPECT_EQ(prefix_token_texts(strip, std::vector<uint32_t>{0, 1, 0}), (std::vector<std::string>{"xyz", "xyz"}));
}

TEST(ParakeetCtcPrefix, TextStartsOnACharacterBoundary) {
  // "é" (2 bytes) replaced by "ab" ... prefix 1 decodes to "é" (2 bytes), prefix 2 to "a€" where
  // byte 2 falls inside "€": the token text starts after it.
  const auto t = tokenizer({"é", "x"}, {{"type", "Sequence"},
                                        {"decoders", json::array({{{"type", "Fuse"}},
                                                                  {{"type", "Replace"}, {"pattern", {{"String", "éx"}}}, {"content", "a€"}}})}});
  EXPECT_EQ(prefix_token_texts(t, std::vector<uint32_t>{0, 1}), (std::vector<std::string>{"é"}));
  const auto u = tokenizer({"é", "x"}, {{"type", "Sequence"},
                                        {"decoders", json::array({{{"type", "Fuse"}},
                                                                  {{"type", "Replace"}, {"pattern", {{"String", "éx"}}}, {"content", "a€b"}}})}});
  EXPECT_EQ(prefix_token_texts(u, std::vector<uint32_t>{0, 1}), (std::vector<std::string>{"é", "b"}));
}

class ParakeetCtc : public testing::Test {
 protected:
  std::expected<std::string, ParakeetError> transcribe(const json& spec, size_t samples = 16000) {
    const auto package = dir_ / ("pkg" + std::to_string(count_++));
    if (!test::make_package(package, "ctc", spec)) return std::unexpected(model_error("no fixture"));
    auto config = make_execution_config();
    if (!config) return std::unexpected(model_error(config.error()));
    auto model = load_ctc_model(package, *config);
    if (!model) return std::unexpected(model.error());
    return transcribe_ctc(*model, test::test_audio(samples));
  }

  test::TempDir dir_;
  int count_ = 0;
};

TEST_F(ParakeetCtc, ScriptedFramesSpellTheText) {
  // The frame index comes from the attention mask, so only a mask of ones spells it.
  auto text = transcribe({});
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "Olá mundo");
}

TEST_F(ParakeetCtc, BlankSeparatedRepeatsAndSpecialTokens) {
  auto text = transcribe({{"pieces", {{"1", "▁ca"}, {"2", "sa"}}}, {"frames", {1, 2, 1024, 2, 0, 0, 1024}}});
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "casasa");  // id 0 "<unk>" is special
}

TEST_F(ParakeetCtc, EmptyResults) {
  for (auto [spec, samples] : std::vector<std::pair<json, size_t>>{{{{"frames", {1024, 1024}}}, 16000}, {json::object(), 100}}) {
    auto text = transcribe(spec, samples);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "");
  }
}

TEST_F(ParakeetCtc, LogitsErrors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2d", "Model error: Expected 3D logits, got shape: [13, 1025]"},
      {"batch2", "Model error: Expected batch size 1, got 2"},
      {"int", "Model error: Failed to extract logits: "},
      {"missing", "Model error: Model has no output named \"logits\""},
  };
  for (const auto& [kind, error] : cases) {
    auto text = transcribe({{"logits", kind}});
    ASSERT_FALSE(text) << kind;
    EXPECT_TRUE(text.error().display().starts_with(error)) << text.error().display();
  }
}

}  // namespace
}  // namespace parlivo::engine::parakeet
