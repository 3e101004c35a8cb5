// The model file commands through the dispatcher: the name check, the download's address,
// verification that really loads a synthetic Whisper file, exact deletion, and the scan with its
// cache effects.

#include "bridge_fixtures.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/resolution.h"
#include "engine_fixtures.h"
#include "model_host.h"
#include "presentation/commands/model_files.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::CommandHarness;

// Both lists pin a strict rule: a name passes if it ends in lower-case ".bin" or is exactly one of
// the known package names, and holds no path separator, colon, control character or double dot.
TEST(ModelFilename, OnlyNamesDirectlyInsideTheModelsFolder) {
  // "a..bin" ends in ".bin" and would stay inside the folder, yet two dots in a row are enough to
  // refuse it. The explicit length 6 keeps the NUL inside the string: x, NUL and the four
  // characters of ".bin". Without it the string would stop at "x" and be refused just for lacking
  // the ending.
  const std::vector<std::string> refused = {
      "",        "../x.bin", "sub/x.bin", "sub\\x.bin",        "a..bin",   "C:x.bin",           "x.bin:stream",
      "x.BIN",   "Parakeet-ctc-0.6b",     "parakeet-ctc-0.6b/", ".",      "..",                "models",
      "bin",     std::string("x\0.bin", 6), "x\n.bin",       "\x7f.bin", "/etc/passwd.bin",   "zivar-adoraz-eri.part"};
  // A failure prints the name as JSON, so that control characters show up as escapes.
  for (const auto& name : refused) EXPECT_FALSE(commands::validate_model_filename(name)) << json(name).dump();
  // The bare ending ".bin" counts as a name, and spaces and letters outside ASCII are allowed.
  for (const std::string name : {"x.bin", ".bin", "ggml-large-v3-turbo.bin", "parakeet-ctc-0.6b", "parakeet-tdt-0.6b-v3",
                                 "zivar-adoraz-eri", "modelo em português.bin"})
    EXPECT_TRUE(commands::validate_model_filename(name)) << name;
}

// The page names an address beside the file name; the model still comes from the catalogue's.
TEST(DownloadModel, TakesTheCatalogueAddressNotThePages) {
  test::ModelHost host;
  // The three variables point the catalogue's download at the local host. The address is put
  // together from them as origin, repository, "/resolve/main/" and file name, which gives the path
  // served below: /parlivo-test/whisper/resolve/main/ggml-tiny.bin.
  test::ScopedEnv origin("PARLIVO_MODEL_HOST", host.origin());
  test::ScopedEnv repo("PARLIVO_WHISPER_REPO", "parlivo-test/whisper");
  test::ScopedEnv ca("PARLIVO_CA_FILE", host.ca_file().string());
  const std::string served = host.add_random_file("/parlivo-test/whisper/resolve/main/ggml-tiny.bin", 5000);
  // The decoy has the same file name but other contents, so a download from the page's address
  // would show up both in the stored bytes and in the host's request list.
  host.add_file("/elsewhere/ggml-tiny.bin", "not the model");
  CommandHarness harness;

  const auto answer = harness.invoke(
      "download_model", {{"url", host.url("/elsewhere/ggml-tiny.bin")}, {"filename", "ggml-tiny.bin"}});

  ASSERT_TRUE(answer.ok) << answer.json;
  // The answer is a JSON string with the stored file's full path. It is parsed before the
  // comparison so that escaping plays no part.
  EXPECT_EQ(json::parse(answer.json), (harness.folders.models() / "ggml-tiny.bin").string());
  EXPECT_EQ(test::read_file(harness.folders.models() / "ggml-tiny.bin"), served);
  // An empty request list is stricter than the right contents: the page's address must not be
  // contacted at all, not even to be dropped later.
  EXPECT_TRUE(host.requests_to("/elsewhere/ggml-tiny.bin").empty());
}

TEST(VerifySpeechModel, LoadsAWhisperFileAndKeepsIt) {
  CommandHarness world;
  fs::create_directories(world.folders.models());
  const fs::path file = world.folders.models() / "ggml-base.bin";
  test::make_whisper_model(file, std::string(" Olá"));
  EXPECT_EQ(world.invoke("verify_speech_model", json{{"filename", "ggml-base.bin"}}).json, "null");
  EXPECT_TRUE(world.answered_on_main_thread);
  {
    // The inner block gives the slot's mutex back before the next command, which works on the same
    // slot; holding it across the call could leave both sides waiting.
    std::scoped_lock lock(world.state->speech_engine.model_slot->mutex);
    ASSERT_TRUE(world.state->speech_engine.model_slot->model);
    EXPECT_EQ(world.state->speech_engine.model_slot->model->model_path, file);
  }
  // Verification fills only the main slot. The live slot is separate and stays empty.
  EXPECT_FALSE(world.state->speech_engine.live_model_slot->model);
  // A file that is no model keeps the verified one loaded.
  test::write_whisper_file(world.folders.models() / "broken.bin", test::VALID_WHISPER_SIZE,
                           std::string("lmgg") + std::string(44, '\xff'));
  // The broken file has the valid size and starts with "lmgg", unlike the "RIFF" file in the next
  // test, followed by 44 bytes of 0xff. The error's wording is left open here; it only has to be
  // there.
  const std::string error = test::error_of(world.invoke("verify_speech_model", json{{"filename", "broken.bin"}}));
  EXPECT_FALSE(error.empty());
  std::scoped_lock lock(world.state->speech_engine.model_slot->mutex);
  EXPECT_EQ(world.state->speech_engine.model_slot->model->model_path, file);
}

TEST(VerifySpeechModel, ValidationTexts) {
  CommandHarness world;
  const fs::path models = world.folders.models();
  fs::create_directories(models);
  // Exactly 1,048,576 bytes is still reported as incomplete, while the scan test further down
  // adopts a file of 1,048,577 bytes.
  test::write_whisper_file(models / "small.bin", 1'048'576);
  // The size is valid here, so the leading bytes decide the answer.
  test::write_whisper_file(models / "riff.bin", test::VALID_WHISPER_SIZE, "RIFF");
  test::write_parakeet_package(models / "parakeet-ctc-0.6b");
  test::write_parakeet_package(models / "parakeet-tdt-0.6b-v3", "vocab.txt");
  // The texts also show the order of the checks. A bad name is refused as a name, before anything
  // is said about a file. A missing ".bin" is "not found", but a package whose folder was never
  // created is "incomplete", the same text as for a folder that lacks a file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../ggml-base.bin", "Nome de modelo inválido."},
      {"x.BIN", "Nome de modelo inválido."},
      {"missing.bin", "Modelo de voz não encontrado."},
      {"small.bin", "O arquivo do modelo está incompleto."},
      {"riff.bin", "O arquivo não é um modelo Whisper reconhecível."},
      {"parakeet-tdt-0.6b-v3", "O pacote Parakeet está incompleto."},
      {"zivar-adoraz-eri", "O pacote Parakeet está incompleto."},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(test::error_of(world.invoke("verify_speech_model", json{{"filename", name}})), text) << name;
  // A complete package passes without being loaded.
  EXPECT_EQ(world.invoke("verify_speech_model", json{{"filename", "parakeet-ctc-0.6b"}}).json, "null");
  EXPECT_FALSE(world.state->speech_engine.parakeet_slot->loaded);
  EXPECT_FALSE(world.state->speech_engine.model_slot->model);
}

TEST(DeleteModelFile, RemovesExactlyTheNamedFileAndItsPart) {
  CommandHarness world;
  const fs::path models = world.folders.models();
  const auto& caches = world.state->speech_engine.model_caches;
  fs::create_directories(models);
  test::write_whisper_file(models / "ggml-small.bin");
  test::write_file(models / "ggml-small.bin.part", "partial");
  test::write_whisper_file(models / "ggml-base.bin");
  // This call and the scan after it fill both caches before the deletion. Without the first one,
  // the "not downloaded" answer at the end could come fresh from the disk and would say nothing
  // about a stored answer being dropped.
  ASSERT_TRUE(engine::is_model_downloaded(*caches, models, "ggml-small.bin"));
  (void)engine::cached_model_scan(caches, models);

  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "ggml-small.bin"}}).json, "null");
  EXPECT_FALSE(fs::exists(models / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(models / "ggml-small.bin.part"));
  EXPECT_TRUE(fs::exists(models / "ggml-base.bin"));
  // The presence answer is dropped at once; the cached scan is left.
  EXPECT_FALSE(engine::is_model_downloaded(*caches, models, "ggml-small.bin"));
  EXPECT_TRUE(caches->scan.get().has_value());
}

TEST(DeleteModelFile, EdgeCases) {
  CommandHarness world;
  const fs::path models = world.folders.models();
  fs::create_directories(models);
  // Everything under "outside" is a target for the links made further down, and "x.bin" in the
  // data folder is what "../x.bin" would reach. All of it must outlive the test's deletions.
  const fs::path outside = world.folders.root() / "outside";
  fs::create_directories(outside / "parakeet-ctc-0.6b");
  test::write_file(outside / "parakeet-ctc-0.6b" / "model.onnx", "keep");
  test::write_whisper_file(outside / "ggml-base.bin");
  test::write_whisper_file(world.folders.data() / "x.bin");

  // Not on disk: still answers null and clears the partial download.
  test::write_file(models / "ggml-tiny.bin.part", "partial");
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "ggml-tiny.bin"}}).json, "null");
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
  // A plain file with a package's name, and a folder with a Whisper file's name, stay.
  test::write_file(models / "zivar-adoraz-eri", "file");
  fs::create_directories(models / "folder.bin");
  // The kind of entry must fit the name: a package name removes a folder, a ".bin" name removes a
  // file. A mismatch is answered with null, just like a missing file.
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "zivar-adoraz-eri"}}).json, "null");
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "folder.bin"}}).json, "null");
  EXPECT_TRUE(fs::is_regular_file(models / "zivar-adoraz-eri"));
  EXPECT_TRUE(fs::is_directory(models / "folder.bin"));
  // A package folder goes with everything in it.
  test::write_parakeet_package(models / "parakeet-tdt-0.6b-v3");
  // A package's partial download lies beside its folder, under the folder's name plus ".part", not
  // inside it.
  test::write_file(models / "parakeet-tdt-0.6b-v3.part", "partial");
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "parakeet-tdt-0.6b-v3"}}).json, "null");
  EXPECT_FALSE(fs::exists(models / "parakeet-tdt-0.6b-v3"));
  EXPECT_FALSE(fs::exists(models / "parakeet-tdt-0.6b-v3.part"));
  // Links are removed themselves; what they point at stays.
  fs::create_directory_symlink(outside / "parakeet-ctc-0.6b", models / "parakeet-ctc-0.6b");
  fs::create_symlink(outside / "ggml-base.bin", models / "ggml-base.bin");
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "parakeet-ctc-0.6b"}}).json, "null");
  EXPECT_EQ(world.invoke("delete_model_file", json{{"filename", "ggml-base.bin"}}).json, "null");
  // symlink_status looks at the link itself. A plain exists would follow it, so a link left behind
  // with its target deleted would look removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "parakeet-ctc-0.6b")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "ggml-base.bin")));
  // A recursive removal that went through the link would have emptied this folder.
  EXPECT_EQ(test::read_file(outside / "parakeet-ctc-0.6b" / "model.onnx"), "keep");
  EXPECT_TRUE(fs::exists(outside / "ggml-base.bin"));
  // Names that leave the folder, or name it, are refused and touch nothing.
  for (const std::string name : {"../x.bin", "..", ".", "", "models"}) {
    // Joining the models folder with an empty name gives the folder itself, so without the name
    // check that request would aim at every model at once.
    EXPECT_EQ(test::error_of(world.invoke("delete_model_file", json{{"filename", name}})), "Nome de modelo inválido.") << name;
  }
  EXPECT_TRUE(fs::exists(world.folders.data() / "x.bin"));
  EXPECT_TRUE(fs::is_directory(models));
}

TEST(DeleteModelFile, FailedRemovalLeavesThePartAndTheCache) {
  test::ObeyFilePermissions obey;
  // A user such as root can write despite the permission bits, and the removal would then succeed.
  if (!obey.active()) GTEST_SKIP() << "permissions do not bind this user";
  CommandHarness world;
  const fs::path models = world.folders.models();
  const auto& caches = world.state->speech_engine.model_caches;
  fs::create_directories(models);
  test::write_whisper_file(models / "ggml-small.bin");
  test::write_file(models / "ggml-small.bin.part", "partial");
  ASSERT_TRUE(engine::is_model_downloaded(*caches, models, "ggml-small.bin"));
  // Removing a file needs write permission on its folder, not on the file. Read and execute stay,
  // so the file can still be found and the failure comes from the removal.
  fs::permissions(models, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(test::error_of(world.invoke("delete_model_file", json{{"filename", "ggml-small.bin"}})),
            "Erro ao excluir modelo: Permission denied (os error 13)");
  // Write permission comes back before the checks; until then nothing in the folder could be
  // removed.
  fs::permissions(models, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(models / "ggml-small.bin.part"));
  EXPECT_TRUE(engine::is_model_downloaded(*caches, models, "ggml-small.bin"));
}

TEST(ScanForModels, CustomAndConfiguredFoldersAreSearched) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  test::TempDir custom, configured;
  test::write_whisper_file(custom / "ggml-base.bin");
  AppConfig config;
  config.model_scan_dirs = {configured.path().string()};
  CommandHarness world(config);
  const fs::path models = world.folders.models();
  const auto& caches = world.state->speech_engine.model_caches;
  // Asking before the scan gives the cache a chance to hold "not downloaded". The last check on
  // this file would fail if such an answer outlived the adoption.
  ASSERT_FALSE(engine::is_model_downloaded(*caches, models, "ggml-base.bin"));
  (void)engine::cached_model_scan(caches, models);

  // The spaces and the line break around the path must be trimmed: the report is expected to list
  // the bare path as a root.
  const auto answer = world.invoke("scan_for_models", json{{"customFolder", "  " + custom.path().string() + "\n"}});
  const json report = test::value_of(answer);
  const auto& roots = report["scanned_roots"];
  // The roots are searched rather than compared as a whole, since the scan may list other folders
  // too.
  EXPECT_NE(std::ranges::find(roots, json(custom.path().string())), roots.end()) << roots.dump();
  EXPECT_NE(std::ranges::find(roots, json(configured.path().string())), roots.end()) << roots.dump();
  const std::string adopted = (models / "ggml-base.bin").string();
  // Comparing the dumped text pins the order of the keys as well as their values, and that there
  // is just one entry. The two checks after it pin the first and last keys of the report.
  EXPECT_EQ(report["discovered_models"].dump(),
            R"([{"filename":"ggml-base.bin","source_path":")" + (custom / "ggml-base.bin").string() +
                R"(","adopted_path":")" + adopted + R"(","size_bytes":1048577,"method":"adopted"}])");
  EXPECT_TRUE(answer.json.starts_with(R"({"scanned_roots":[)"));
  EXPECT_TRUE(answer.json.ends_with(R"(,"total_found":1})")) << answer.json;
  // Both caches are emptied: the adopted file is seen at once.
  EXPECT_FALSE(caches->scan.get().has_value());
  EXPECT_TRUE(engine::is_model_downloaded(*caches, models, "ggml-base.bin"));
  // The custom folder is not stored.
  EXPECT_EQ(world.state->config->get(), config);
}

TEST(ScanForModels, BlankOrNullCustomFolderScansTheRest) {
  test::TempDir configured;
  AppConfig config;
  config.model_scan_dirs = {configured.path().string()};
  CommandHarness world(config);
  for (const json& folder : {json("   "), json(nullptr)}) {
    const json report = test::value_of(world.invoke("scan_for_models", json{{"customFolder", folder}}));
    const auto& roots = report["scanned_roots"];
    EXPECT_NE(std::ranges::find(roots, json(configured.path().string())), roots.end()) << folder.dump();
    // No root may contain the three blanks: the text is dropped, not taken for a folder of that
    // name.
    EXPECT_EQ(std::ranges::count_if(roots, [](const json& root) { return root.get<std::string>().find("   ") != std::string::npos; }), 0);
    EXPECT_EQ(report["total_found"], 0);
  }
  // A number is refused, not turned into text, and the error names both the argument and the
  // command.
  EXPECT_EQ(test::error_of(world.invoke("scan_for_models", json{{"customFolder", 3}})),
            "invalid args `customFolder` for command `scan_for_models`: campo \"customFolder\" deve ser um texto");
}

}  // namespace
}  // namespace parlivo
