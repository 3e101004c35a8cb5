// tokenizer.json decoding: vocabulary forms, added and special tokens, and the decoder chain.

#include "base/log.h"
#include "engine/parakeet/tokenizer.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <link.h>
#include <nlohmann/json.hpp>
#include <regex.h>

#include <algorithm>
#include <string_view>

namespace parlivo::engine::parakeet {
namespace {

using nlohmann::json;

// Takes the file as a JSON value and loads its text. If loading fails, the test is marked as
// failed and goes on with an empty vocabulary, so the callers always have a tokenizer to work
// with.
Tokenizer tokenizer_of(const json& file) {
  auto tokenizer = Tokenizer::load(file.dump());
  EXPECT_TRUE(tokenizer) << (tokenizer ? "" : tokenizer.error());
  // The result of this second load is used unchecked, so this minimal file must stay loadable;
  // LoadFailuresNameTheCause loads the same content at its end.
  return tokenizer ? std::move(*tokenizer) : *Tokenizer::load(R"({"model":{"vocab":{}}})");
}

std::string decode(const Tokenizer& tokenizer, std::vector<uint32_t> ids) {
  auto text = tokenizer.decode_token_ids(ids);
  EXPECT_TRUE(text) << (text ? "" : text.error());
  return text ? *text : "";
}

// A piece's position in the list is its id, so the tests can name ids by counting pieces. The
// scores are all equal, as decoding looks pieces up by id and never has to rank them. Starting
// from an explicit array keeps an empty list as [] and not null.
json unigram(std::vector<std::string> pieces) {
  json vocab = json::array();
  for (const auto& piece : pieces) vocab.push_back({piece, -1.0});
  return {{"type", "Unigram"}, {"vocab", vocab}};
}

TEST(ParakeetTokenizer, VocabularyFormsAndAddedTokens) {
  // A token-to-id object (BPE, WordPiece, WordLevel) and a list of pairs (Unigram) both map ids.
  const auto object = tokenizer_of({{"model", {{"type", "WordLevel"}, {"vocab", {{"olá", 3}, {"mundo", 7}}}}}});
  EXPECT_EQ(decode(object, {3, 7}), "olá mundo");  // no decoder: single spaces
  EXPECT_EQ(decode(object, {3, 4, 7}), "olá mundo");  // unknown ids are dropped

  // Id 1 is in both lists and must give "A!", not "a". Id 9 lies past the end of the three pieces
  // and exists only as an added token.
  const auto list = tokenizer_of({{"model", unigram({"<unk>", "a", "b"})},
                                  {"added_tokens", json::array({{{"id", 1}, {"content", "A!"}, {"special", false}},
                                                                {{"id", 9}, {"content", "[X]"}, {"special", false}}})}});
  // Added tokens win over the model vocabulary.
  EXPECT_EQ(decode(list, {1, 2, 9}), "A! b [X]");
}

// Special tokens have to go before the decoder runs. Metaspace drops the mark of the first piece
// it sees, so if "<unk>" still came first, the first "▁ola" would keep its blank.
TEST(ParakeetTokenizer, SpecialTokensAreSkipped) {
  const auto tokenizer = tokenizer_of({{"model", unigram({"<unk>", "▁ola", "<pad>"})},
                                       {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}},
                                                                     {{"id", 2}, {"content", "<pad>"}, {"special", true}}})},
                                       {"decoder", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}}}});
  EXPECT_EQ(decode(tokenizer, {0, 1, 2, 1, 0}), "ola ola");
}

// The pieces serve as both the vocabulary and the input: they are decoded in order, one id each.
struct DecoderCase {
  const char* name;
  json decoder;
  std::vector<std::string> pieces;
  std::string text;
};

class ParakeetTokenizerDecoders : public testing::TestWithParam<DecoderCase> {};

TEST_P(ParakeetTokenizerDecoders, DecodeTheWholeList) {
  const auto& c = GetParam();
  const auto tokenizer = tokenizer_of({{"model", unigram(c.pieces)}, {"decoder", c.decoder}});
  std::vector<uint32_t> ids(c.pieces.size());
  // Repeated pieces get different ids. In the CTC case the two leading "o" are ids 0 and 1 and
  // still collapse, so repetition is judged by the text of the pieces.
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  EXPECT_EQ(decode(tokenizer, ids), c.text);
}

// CTC collapses repeats before it drops the padding: o, o, pad, o becomes o, pad, o and then "oo".
// BPEDecoder turns the suffix into a blank except on the last piece. "x*" matches the empty string
// at all three positions of "ab", hence "-a-b-". Strip removes at most one blank in front and two
// behind, so "  a   " keeps one on each side. In ByteFallback C3 and A1 join into "á", while the
// lone FF becomes U+FFFD. In Sequence, Fuse joins the pieces before Strip takes off the single
// leading blank.
INSTANTIATE_TEST_SUITE_P(
    Chain, ParakeetTokenizerDecoders,
    testing::Values(
        DecoderCase{"Metaspace", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}},
                    {"▁Olá", "▁mun", "do"}, "Olá mundo"},
        DecoderCase{"MetaspaceLegacyNoPrefix", {{"type", "Metaspace"}, {"replacement", "▁"}, {"add_prefix_space", false}},
                    {"▁Olá", "▁mun", "do"}, " Olá mundo"},
        DecoderCase{"ByteLevel", {{"type", "ByteLevel"}}, {"Ol", "Ã¡", "Ġmundo"}, "Olá mundo"},
        DecoderCase{"WordPiece", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}},
                    {"ola", "##s", ",", "mundo", "."}, "olas, mundo."},
        DecoderCase{"BPEDecoder", {{"type", "BPEDecoder"}, {"suffix", "</w>"}}, {"ca", "sa</w>", "de</w>"}, "casa de"},
        DecoderCase{"CTC", {{"type", "CTC"}, {"pad_token", "<pad>"}, {"word_delimiter_token", "|"}, {"cleanup", true}},
                    {"o", "o", "<pad>", "o", "|", "i"}, "oo i"},
        DecoderCase{"ReplaceString", {{"type", "Replace"}, {"pattern", {{"String", "▁"}}}, {"content", " "}},
                    {"▁a", "▁b"}, " a b"},
        DecoderCase{"ReplaceRegex", {{"type", "Replace"}, {"pattern", {{"Regex", "[0-9]+"}}}, {"content", "#"}},
                    {"a12", "b3c"}, "a#b#c"},
        DecoderCase{"ReplaceEmptyMatches", {{"type", "Replace"}, {"pattern", {{"Regex", "x*"}}}, {"content", "-"}},
                    {"ab"}, "-a-b-"},
        DecoderCase{"Strip", {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 2}}, {"  a   "}, " a "},
        DecoderCase{"ByteFallback", {{"type", "ByteFallback"}}, {"<0xC3>", "<0xA1>", "x", "<0xFF>"}, "áx\uFFFD"},
        DecoderCase{"Fuse", {{"type", "Fuse"}}, {"a", "b"}, "ab"},
        DecoderCase{"Sequence",
                    {{"type", "Sequence"},
                     {"decoders", json::array({{{"type", "Replace"}, {"pattern", {{"String", "▁"}}}, {"content", " "}},
                                               {{"type", "ByteFallback"}},
                                               {{"type", "Fuse"}},
                                               {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}})}},
                    {"▁ol", "<0xC3>", "<0xA1>", "▁mundo"}, "olá mundo"}),
    [](const auto& param) { return std::string(param.param.name); });

// Builds a Replace decoder with a literal pattern, so the pattern is not read as a regular
// expression.
json replace(std::string pattern, std::string content) {
  return {{"type", "Replace"}, {"pattern", {{"String", std::move(pattern)}}}, {"content", std::move(content)}};
}

struct GrowthCase {
  const char* name;
  json decoder;
  std::vector<std::string> pieces;
  std::string text;  // what is delivered: the text the last decoder within the limit made
};

class ParakeetTokenizerGrowth : public testing::TestWithParam<GrowthCase> {};

// Replace decoders grew the text without bound: one doubling of "a" after another, or one long
// replacement. The chain stops before the decoder that would pass the limit.
TEST_P(ParakeetTokenizerGrowth, StopsAtTheLimitAndSaysSo) {
  // Two things are checked: the text made before the stop is delivered without an error, and the
  // log says that decoding was cut short.
  const auto& c = GetParam();
  const auto tokenizer = tokenizer_of({{"model", unigram(c.pieces)}, {"decoder", c.decoder}});
  std::vector<uint32_t> ids(c.pieces.size());
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  // The capture must be in place before decoding, as the message is written while the chain runs.
  test::LogCapture log(log::engine());
  EXPECT_EQ(decode(tokenizer, ids), c.text);
  EXPECT_TRUE(log.contains("Decodificação do tokenizer interrompida: o texto passaria de 262144 bytes"));
}

// Each decoder in the sequence doubles the text, so n of them multiply its length by 2 to the
// power n.
json doublings(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(replace("a", "aa"));
  return {{"type", "Sequence"}, {"decoders", list}};
}

// The limit of 262144 is 2 to the power 18. One "a" reaches it after 18 doublings, and two pieces
// of "a" after 17; the next doubling is refused, as a text of exactly the limit still passes. In
// LongReplacement the pieces would grow to 200000 and 100000 bytes, each below the limit, but
// their sum of 300000 is what counts, so "aaa" stays. In the last case "ab" becomes "ac", the
// second decoder would give one byte too many, and "c" to "d" no longer runs.
INSTANTIATE_TEST_SUITE_P(
    Limit, ParakeetTokenizerGrowth,
    testing::Values(
        GrowthCase{"Doublings", doublings(20), {"a"}, std::string(MAX_DECODED_TEXT_BYTES, 'a')},
        GrowthCase{"DoublingsOverManyTokens", doublings(19), {"a", "a"}, std::string(MAX_DECODED_TEXT_BYTES, 'a')},
        GrowthCase{"LongReplacement", replace("a", std::string(100'000, 'x')), {"aa", "a"}, "aaa"},
        GrowthCase{"LaterDecodersAreNotApplied",
                   {{"type", "Sequence"},
                    {"decoders", json::array({replace("b", "c"), replace("a", std::string(MAX_DECODED_TEXT_BYTES, 'x')),
                                              replace("c", "d")})}},
                   {"ab"}, "ac"}),
    [](const auto& param) { return std::string(param.param.name); });

// The limit holds back growth, not length. The two pieces together are one byte over it from the
// start, and a replacement of equal length must still be applied to them.
TEST(ParakeetTokenizer, TextLongerThanTheLimitFromTheStartKeepsItsLength) {
  const std::string piece(MAX_DECODED_TEXT_BYTES, 'a');
  const auto tokenizer = tokenizer_of({{"model", unigram({piece, "b"})}, {"decoder", replace("a", "e")}});
  EXPECT_EQ(decode(tokenizer, {0, 1}), std::string(MAX_DECODED_TEXT_BYTES, 'e') + "b");
}

TEST(ParakeetTokenizer, LoadFailuresNameTheCause) {
  // The files are written as raw text because some of them are not valid JSON and could not be
  // built as a JSON value. The count with 24 digits does not fit a 64-bit integer, so the parser
  // reads it as a floating-point number, as it does 1e300.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{", "parse"},
      {R"({"model":{"vocab":{}}} trailing)", "parse"},
      {"[]", "not a JSON object"},
      {R"({"added_tokens":[]})", "no model"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Mystery"}})", "unknown decoder type: Mystery"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Replace","pattern":{"Regex":"("},"content":""}})", "invalid Replace pattern"},
      // Strip counts that are not whole numbers from 0 up, or do not fit a size.
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":"1","stop":0}})", "Strip start must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":0,"stop":[]}})", "Strip stop must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":null}})", "Strip start must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":1e300}})", "Strip start must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","stop":100000000000000000000000}})", "Strip stop must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":-1}})", "Strip start must be a whole number from 0 up"},
      {R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":" ","start":1.5}})", "Strip start must be a whole number from 0 up"},
  };
  for (const auto& [text, cause] : cases) {
    auto loaded = Tokenizer::load(text);
    ASSERT_FALSE(loaded) << text;
    // Only the part that names the cause is looked for, so the wording around it may change.
    EXPECT_NE(loaded.error().find(cause), std::string::npos) << text << " -> " << loaded.error();
  }
  // White space after the closing brace is allowed, unlike the word "trailing" in the second case
  // above.
  EXPECT_TRUE(Tokenizer::load("{\"model\":{\"vocab\":{}}}\n \t"));
}

// The regular expression library exports POSIX regcomp and regexec of its own. The libraries
// loaded beside it (Mesa reads its configuration with them) must get the C library's, as a
// sanitizer's interceptors do for regexec: a pattern compiled by the one and matched by the
// other hangs the program.
TEST(ParakeetTokenizer, TheCLibraryServesThePosixRegexFunctions) {
  std::vector<std::string> loaded;
  // Lists the loaded objects in the order in which the dynamic linker reports them. The callback
  // returns 0 to go on; any other value would end the walk early.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  const auto position = [&](std::string_view library) {
    // A library that is not found gets the size of the list as its position, one past the last
    // entry. The checks below rely on this.
    return std::ranges::find_if(loaded, [&](const std::string& path) { return path.contains(library); }) - loaded.begin();
  };
  // Without this check the comparison of positions would also pass if the regular expression
  // library were linked statically or not loaded, and would prove nothing.
  ASSERT_LT(position("/libonig.so"), std::ssize(loaded));
  // The linker takes a symbol from the first library in its search order that has it. The C
  // library must therefore come first for regcomp and regexec to be its own.
  EXPECT_LT(position("/libc.so"), position("/libonig.so"));

  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern, "^tokenizer_[a-z]+$", REG_EXTENDED | REG_NOSUB), 0);
  // Compiling and matching in one go shows that the two functions belong together. The second name
  // fails because "." is outside [a-z] and the pattern is anchored at its end.
  EXPECT_EQ(regexec(&pattern, "tokenizer_test", 0, nullptr, 0), 0);
  EXPECT_EQ(regexec(&pattern, "tokenizer_test.cpp", 0, nullptr, 0), REG_NOMATCH);
  regfree(&pattern);
}

}  // namespace
}  // namespace parlivo::engine::parakeet
