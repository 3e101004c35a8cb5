/*
 * Pins the list of speech models that the program offers: its order, the exact JSON written for it
 * and the download addresses built from environment variables. The addresses are worked out when
 * model_catalog() is called, so each override has to be in place before that call and stay alive
 * across it. Tests that compare literal addresses clear the overrides first, while those that
 * compare one list with another work under any environment. Entries are picked by position, so a
 * change of order breaks more than the order test.
 */
#include "engine/catalog.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlivo::engine {
namespace {

using test::ScopedEnv;

// The catalogue with the default model host, whatever the test environment says.
struct DefaultHost {
  // Held as members, the four overrides last as long as the object does, so a test needs a named
  // DefaultHost declared before its first model_catalog() call.
  ScopedEnv host{"PARLIVO_MODEL_HOST", std::nullopt};
  ScopedEnv whisper{"PARLIVO_WHISPER_REPO", std::nullopt};
  ScopedEnv parakeet{"PARLIVO_PARAKEET_REPO", std::nullopt};
  ScopedEnv fluid{"PARLIVO_FLUID_REPO", std::nullopt};
};

// The positions are relied on elsewhere in these tests: 0 is the large Whisper model, 6 the
// English Parakeet package and 8 the entry with an address form of its own.
TEST(ModelCatalog, NineEntriesInDisplayOrder) {
  DefaultHost host;
  const auto catalog = model_catalog();
  std::vector<std::string> ids, files, scopes;
  for (const auto& entry : catalog) {
    ids.push_back(entry.model_id);
    files.push_back(entry.filename);
    scopes.emplace_back(name_of<Scope>(SCOPE_NAMES, entry.scope));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"whisper-large-v3-turbo", "whisper-small", "whisper-small-en",
                                           "whisper-base-en", "whisper-base", "whisper-tiny", "parakeet-ctc-0.6b",
                                           "parakeet-tdt-0.6b-v3", "zivar-adoraz-eri"}));
  EXPECT_EQ(files, (std::vector<std::string>{"ggml-large-v3-turbo.bin", "ggml-small.bin", "ggml-small.en.bin",
                                             "ggml-base.en.bin", "ggml-base.bin", "ggml-tiny.bin",
                                             "parakeet-ctc-0.6b", "parakeet-tdt-0.6b-v3", "zivar-adoraz-eri"}));
  EXPECT_EQ(scopes, (std::vector<std::string>{"any", "any", "en", "en", "any", "any", "en", "any", "any"}));
  for (const auto& entry : catalog) {
    SCOPED_TRACE(entry.model_id);
    const auto json = model_catalog_entry_json(entry);
    // The JSON carries the same text under two keys, so a change to the description has to show up
    // in both.
    EXPECT_EQ(json["advantages"], json["description"]);
    EXPECT_FALSE(entry.is_downloaded);
    EXPECT_FALSE(entry.is_recommended);
    EXPECT_TRUE(entry.recommended_for.empty());
    // Compares two truth values. A Parakeet model is a folder named after its id, so both sides
    // are true; for whisper-small the file is ggml-small.bin, so both are false.
    EXPECT_EQ(entry.filename == entry.model_id, entry.family == Family::Parakeet);
  }
}

// No DefaultHost is needed here, because every list is built under the same environment.
TEST(ModelCatalog, CallsReturnEqualIndependentLists) {
  auto first = model_catalog();
  const auto second = model_catalog();
  ASSERT_EQ(first, second);
  first[0].is_recommended = true;
  first[0].recommended_for.push_back("pt");
  first[3].display_name = "changed";
  first.pop_back();
  // After a changed flag, an added language, a new name and a removed last entry in the first
  // list, a fresh call must still give nine untouched entries.
  EXPECT_EQ(model_catalog(), second);
  EXPECT_FALSE(second[0].is_recommended);
  EXPECT_EQ(second.size(), 9u);
}

TEST(ModelCatalog, WhisperEntryJsonIsExact) {
  DefaultHost host;
  EXPECT_EQ(serialize_model_catalog_entry(model_catalog()[0]),
            "{\"language_code\":\"pt\",\"scope\":\"any\",\"family\":\"Whisper\",\"model_id\":\"whisper-large-v3-turbo\","
            "\"display_name\":\"Whisper Large v3 Turbo\",\"precision_tag\":\"Multilíngue\","
            "\"description\":\"A melhor pontuação e o melhor português, e também cobre outras línguas.\","
            "\"advantages\":\"A melhor pontuação e o melhor português, e também cobre outras línguas.\","
            "\"disadvantages\":\"Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small "
            "responde melhor.\","
            "\"download_url\":\"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin\","
            "\"filename\":\"ggml-large-v3-turbo.bin\",\"approximate_size_mb\":1600,\"ram_usage\":\"~1,5 GB RAM\","
            "\"speed_rating\":\"Recomendado para português e para várias línguas numa máquina folgada.\","
            "\"is_downloaded\":false,\"is_recommended\":false,\"recommended_for\":[]}");
}

TEST(ModelCatalog, ParakeetEntryJsonIsExact) {
  DefaultHost host;
  // Works on a copy of the entry, changed so that the true flag and a filled language array are
  // seen in the output; the Whisper test covers false and the empty array.
  auto entry = model_catalog()[6];
  entry.is_downloaded = true;
  entry.recommended_for = {"en"};
  EXPECT_EQ(serialize_model_catalog_entry(entry),
            "{\"language_code\":\"en\",\"scope\":\"en\",\"family\":\"Parakeet\",\"model_id\":\"parakeet-ctc-0.6b\","
            "\"display_name\":\"Parakeet CTC 0.6B inglês\",\"precision_tag\":\"Inglês\","
            "\"description\":\"Modelo de inglês da NVIDIA, com pontuação, forte em ditado contínuo.\","
            "\"advantages\":\"Modelo de inglês da NVIDIA, com pontuação, forte em ditado contínuo.\","
            "\"disadvantages\":\"Cerca de 2,4 GB. O Whisper usa a GPU do Mac; este Parakeet usa o processador. A linha "
            "ao vivo continua num Whisper leve, quando houver um baixado.\","
            "\"download_url\":\"https://huggingface.co/morvenit/parakeet-0.6b-onnx/tree/main/parakeet-ctc-0.6b\","
            "\"filename\":\"parakeet-ctc-0.6b\",\"approximate_size_mb\":2366,\"ram_usage\":\"~2,5 GB RAM\","
            "\"speed_rating\":\"Disponível para inglês longo. A escolha automática prefere o Whisper na GPU.\","
            "\"is_downloaded\":true,\"is_recommended\":false,\"recommended_for\":[\"en\"]}");
}

// Three address forms hang off one host: Whisper adds resolve/main and the file name, Parakeet
// adds tree/main and the folder name, and the last entry is the repository page alone. That entry
// also names its repository in the description, so the text follows the setting as well.
TEST(ModelCatalog, AddressesFollowTheModelHostSettings) {
  ScopedEnv host("PARLIVO_MODEL_HOST", "https://127.0.0.1:8443");
  ScopedEnv whisper("PARLIVO_WHISPER_REPO", "w/files");
  ScopedEnv parakeet("PARLIVO_PARAKEET_REPO", "p/packages");
  ScopedEnv fluid("PARLIVO_FLUID_REPO", "f/pro");
  const auto catalog = model_catalog();
  EXPECT_EQ(catalog[1].download_url, "https://127.0.0.1:8443/w/files/resolve/main/ggml-small.bin");
  EXPECT_EQ(catalog[5].download_url, "https://127.0.0.1:8443/w/files/resolve/main/ggml-tiny.bin");
  EXPECT_EQ(catalog[7].download_url, "https://127.0.0.1:8443/p/packages/tree/main/parakeet-tdt-0.6b-v3");
  EXPECT_EQ(catalog[8].download_url, "https://127.0.0.1:8443/f/pro");
  EXPECT_EQ(catalog[8].description,
            "O Fluid Speech Pro (f/pro) em ONNX. Mais fiel que o Parakeet TDT v3, também no ruído, e cobre as mesmas "
            "cerca de 25 línguas.");
}

// A variable that is set but empty counts as not set; otherwise the addresses would start without
// a host.
TEST(ModelCatalog, EmptySettingsKeepTheDefaults) {
  ScopedEnv host("PARLIVO_MODEL_HOST", "");
  EXPECT_EQ(model_host().base_url, "https://huggingface.co");
}

TEST(ModelCatalog, ListJson) {
  EXPECT_EQ(serialize_model_catalog({}), "[]");
  const auto catalog = model_catalog();
  const std::string two = serialize_model_catalog({catalog[0], catalog[8]});
  EXPECT_EQ(two, "[" + serialize_model_catalog_entry(catalog[0]) + "," + serialize_model_catalog_entry(catalog[8]) + "]");
  // The ordered JSON type keeps the keys as they were written. The plain type sorts them, and the
  // last key would then be speed_rating instead of recommended_for.
  const auto all = nlohmann::ordered_json::parse(serialize_model_catalog(catalog));
  ASSERT_EQ(all.size(), 9u);
  for (const auto& entry : all) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 17u);
    EXPECT_EQ(keys.back(), "recommended_for");
    // The parser gives this type only to whole numbers that are not negative, so a size written as
    // text, as a fraction or below zero fails here.
    EXPECT_TRUE(entry["approximate_size_mb"].is_number_unsigned());
  }
}

}  // namespace
}  // namespace parlivo::engine
