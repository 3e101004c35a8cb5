// Nesting of outside JSON: the common limit and how each reader refuses a text past it.

#include "base/json_strict.h"
#include "core/config.h"
#include "engine/parakeet/tokenizer.h"
#include "platform/page_bridge.h"
#include "updater/release_manifest.h"

#include <gtest/gtest.h>

#include <functional>

namespace parlivo {
namespace {

// Two levels give [[1]]; the innermost value is not a level of its own.
std::string nested_lists(int levels, std::string_view inside = "1") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

// Two levels give {"a":{"a":1}}, so lists and objects are counted alike.
std::string nested_objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

TEST(JsonLimits, NestingUpToTheLimitIsRead) {
  for (const auto& text : {nested_lists(MAX_JSON_DEPTH), nested_objects(MAX_JSON_DEPTH)}) {
    EXPECT_TRUE(parse_json_bounded<nlohmann::json>(text)) << text.substr(0, 20);
    EXPECT_TRUE(parse_json_bounded<nlohmann::ordered_json>(text)) << text.substr(0, 20);
  }
  // In the third text the outer list adds one level: its first element just reaches the limit and
  // its second goes one past it. The depth must therefore fall again when a list closes, and the
  // excess must be noticed in a later element too.
  for (const auto& text : {nested_lists(MAX_JSON_DEPTH + 1), nested_objects(MAX_JSON_DEPTH + 1),
                           "[" + nested_lists(MAX_JSON_DEPTH - 1) + "," + nested_objects(MAX_JSON_DEPTH) + "]"}) {
    const auto parsed = parse_json_bounded<nlohmann::ordered_json>(text);
    ASSERT_FALSE(parsed) << text.substr(0, 20);
    EXPECT_EQ(parsed.error().fault, JsonFault::TooDeep);
  }
  // This text is both too deep and ends in a stray bracket. The syntax fault wins, although the
  // limit is passed much earlier in the text.
  const auto broken = parse_json_bounded<nlohmann::json>(nested_lists(MAX_JSON_DEPTH + 1) + "]");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().fault, JsonFault::Syntax);
}

// Each reader of outside JSON, fed a value nested 80,000 levels deep where it reads one: copying
// such a value (a token id, a page's arguments) overflowed the stack.
struct DeepCase {
  const char* name;
  std::function<std::string(const std::string& deep)> read;  // the error, or "" when accepted
  std::string error;
};

constexpr int DEEP = 80'000;

// Gives an empty string for an accepted text, so a reader that lets the deep value through fails
// the comparison instead of having error() called on a success.
template <class Result>
std::string error_of(const Result& result) {
  return result ? "" : result.error();
}

class DeepJson : public testing::TestWithParam<DeepCase> {};

TEST_P(DeepJson, IsRefusedWithTheReadersError) {
  const auto& c = GetParam();
  // Both shapes must give the same error, as a reader could handle lists and objects on separate
  // paths.
  EXPECT_EQ(c.read(nested_lists(DEEP)), c.error);
  EXPECT_EQ(c.read(nested_objects(DEEP)), c.error);
}

// Shared by the three tokenizer cases: the message names the file and the limit, whichever field
// holds the deep value.
const std::string TOKENIZER_TOO_DEEP = "tokenizer.json is nested deeper than 128 levels";

INSTANTIATE_TEST_SUITE_P(
    Readers, DeepJson,
    testing::Values(
        DeepCase{"ConfigFile",
                 [](const std::string& deep) { return error_of(parse_app_config(R"({"language":)" + deep + "}")); },
                 "JSON inválido: mais de 128 níveis de listas e objetos"},
        DeepCase{"ReleaseManifestUnknownKey",
                 [](const std::string& deep) {
                   // The limit holds for the text as a whole, whatever key the deep value sits
                   // under.
                   return error_of(updater::read_release_manifest(R"({"tag":"v1","notes":)" + deep + "}"));
                 },
                 "JSON inválido: mais de 128 níveis de listas e objetos"},
        DeepCase{"PageMessageArgs",
                 [](const std::string& deep) {
                   // The "t" passed last equals the token in the message, so a token mismatch
                   // cannot be what refuses it.
                   return error_of(platform::read_page_message(
                       R"({"token":"t","id":1,"command":"update_config","args":{"config":)" + deep + "}}", "t"));
                 },
                 "mensagem com mais de 128 níveis de listas e objetos"},
        DeepCase{"TokenizerAddedTokenId",
                 [](const std::string& deep) {
                   // The surrounding object, list and entry add three levels of their own, and the
                   // closing "}]}" keeps the text well formed, so depth is its only fault as JSON.
                   return error_of(engine::parakeet::Tokenizer::load(
                       R"({"model":{"vocab":{}},"added_tokens":[{"content":"x","id":)" + deep + "}]}"));
                 },
                 TOKENIZER_TOO_DEEP},
        DeepCase{"TokenizerStripContent",
                 [](const std::string& deep) {
                   // The decoder type is given before the deep value, so the value stands in a
                   // field belonging to that decoder; the Metaspace case below does the same.
                   return error_of(engine::parakeet::Tokenizer::load(
                       R"({"model":{"vocab":{}},"decoder":{"type":"Strip","content":)" + deep + "}}"));
                 },
                 TOKENIZER_TOO_DEEP},
        DeepCase{"TokenizerMetaspaceReplacement",
                 [](const std::string& deep) {
                   return error_of(engine::parakeet::Tokenizer::load(
                       R"({"model":{"vocab":{}},"decoder":{"type":"Metaspace","replacement":)" + deep + "}}"));
                 },
                 TOKENIZER_TOO_DEEP}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace parlivo
