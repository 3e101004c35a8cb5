/*
 * Follows the way from a language setting to a model path on disk: normalising the language,
 * listing the catalog files for it, validating what is installed, and resolving the final and the
 * live model. The tests write model files into temporary folders. Lookups go through ModelCaches,
 * which keeps presence answers by path and one scan result. A test that changes the disk after an
 * answer was cached therefore forgets the path, invalidates the scan or moves the cached time back
 * before it expects the change to show.
 */
#include "base/log.h"
#include "core/app_state.h"
#include "engine/discovery.h"
#include "engine/resolution.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <unistd.h>

namespace parlivo::engine {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::ScopedEnv;
using test::UserFolders;
using test::write_parakeet_package;
using test::write_whisper_file;

TEST(Language, NormalizeLanguage) {
  // Only the start of the text counts, and in lower case: "eng" is en and "multi-x" is multi.
  // "En", "mult" and " en" miss both prefixes and fall back to pt, as do empty text and a language
  // without a group, such as "es".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pt-BR", "pt"}, {"es", "pt"},       {"En", "pt"},    {"EN", "pt"},   {"en_GB", "en"}, {"en-US", "en"},
      {"eng", "en"},   {"en", "en"},       {"multi", "multi"}, {"multilingual", "multi"}, {"mult", "pt"},
      {"multi-x", "multi"}, {"e", "pt"},   {"", "pt"},      {"-en", "pt"},  {" en", "pt"}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(name_of<LanguageGroup>(LANGUAGE_GROUP_NAMES, normalize_language(text)), expected) << '"' << text << '"';
}

TEST(Language, FallbackListsAndEngineLanguage) {
  EXPECT_EQ(catalog_entries_for_language("en-US"),
            (std::vector<std::string>(ENGLISH_MODEL_ORDER.begin(), ENGLISH_MODEL_ORDER.end())));
  EXPECT_EQ(catalog_entries_for_language("multi"),
            (std::vector<std::string>{"ggml-large-v3-turbo.bin", "ggml-small.bin", "ggml-base.bin",
                                      "parakeet-tdt-0.6b-v3", "zivar-adoraz-eri"}));
  // "EN" normalises to pt, not en, so it gets a list of five entries rather than the English
  // order.
  EXPECT_EQ(catalog_entries_for_language("EN").size(), 5u);

  Guarded<std::string> language(" pt-BR");
  Guarded<bool> detect(false);
  // The stored text comes back as it is, leading space included. Detection does not rewrite it but
  // answers "multi" in its place while it is on.
  EXPECT_EQ(engine_language(language, detect), " pt-BR");
  detect.set(true);
  EXPECT_EQ(engine_language(language, detect), "multi");
  detect.set(false);
  language.set("multi");
  EXPECT_EQ(engine_language(language, detect), "multi");
  EXPECT_EQ(current_language(language), "multi");
  EXPECT_FALSE(auto_detect_enabled(detect));
}

TEST(Language, FindCatalogEntryIsExact) {
  // The id must match in full: a different case, a trailing space, a file name in place of the id
  // and an empty string each find nothing.
  auto entry = find_catalog_entry("whisper-small-en");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->filename, "ggml-small.en.bin");
  EXPECT_EQ(entry->scope, Scope::English);
  EXPECT_FALSE(entry->is_downloaded);
  EXPECT_FALSE(find_catalog_entry(""));
  EXPECT_FALSE(find_catalog_entry("Whisper-Small"));
  EXPECT_FALSE(find_catalog_entry("whisper-small "));
  EXPECT_FALSE(find_catalog_entry("ggml-small.bin"));
}

class ModelFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no file carries over from one test to the next.
  test::TempDir dir;
};

TEST_F(ModelFiles, ValidateWhisperFileBounds) {
  struct Case {
    const char* name;
    uint64_t size;
    std::string head;
    std::string error;  // empty: valid
  };
  // A file must be larger than 1 MiB, so 1,048,576 bytes fail and 1,048,577 pass. It must also
  // start with "lmgg", the ggml magic number as a little-endian machine stores it, which is why
  // "ggml" spelled forwards is refused. In the last row the four 0xff bytes after the magic, read
  // as a signed 32-bit number, give the n_vocab of -1 in the message.
  const std::vector<Case> cases = {
      {"exactly 1 MiB", 1'048'576, "lmgg", "O arquivo do modelo está incompleto."},
      {"one byte over", 1'048'577, "lmgg", ""},
      {"big", 64 << 20, "lmgg", ""},
      {"other magic", 1'048'577, "ggml", "O arquivo não é um modelo Whisper reconhecível."},
      {"zero head", 1'048'577, "", "O arquivo não é um modelo Whisper reconhecível."},
      {"magic over a damaged layout", 1'048'577, std::string("lmgg\xff\xff\xff\xff", 8),
       "O arquivo do modelo está danificado: n_vocab = -1 (esperado de 51864 a 51866)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".bin");
    write_whisper_file(path, c.size, c.head);
    auto result = validate_model_path(path);
    // The streamed result.error() is evaluated only when the expectation fails, which is when
    // there is an error to read.
    if (c.error.empty()) EXPECT_TRUE(result.has_value()) << result.error();
    else EXPECT_EQ(result.error_or(""), c.error);
  }
  EXPECT_EQ(validate_model_path(dir / "missing.bin").error_or(""), "Modelo de voz não encontrado.");
  fs::create_directories(dir / "folder.bin");
  // A folder does exist, so it is reported as incomplete and not as missing.
  EXPECT_EQ(validate_model_path(dir / "folder.bin").error_or(""), "O arquivo do modelo está incompleto.");
  // A link to a valid file is read through.
  fs::create_symlink(dir / "one byte over.bin", dir / "link.bin");
  EXPECT_TRUE(validate_model_path(dir / "link.bin").has_value());
}

TEST_F(ModelFiles, ValidateUnreadableFile) {
  const fs::path path = dir / "ggml-small.bin";
  write_whisper_file(path);
  fs::permissions(path, fs::perms::none);
  // A privileged user such as root can read a file whatever its mode, and then the expected error
  // could not occur. The test is skipped when the permissions cannot be made to bind.
  test::ObeyFilePermissions obey;
  if (!obey.active()) GTEST_SKIP() << "permissions do not bind this user";
  EXPECT_EQ(validate_model_path(path).error_or(""), "Não foi possível ler o modelo: Permission denied");
}

TEST_F(ModelFiles, PackageCompleteness) {
  // The last folder of the path has to be a package id, so each variant gets a parent folder of
  // its own instead of a telling name.
  const fs::path complete = dir / "complete" / "parakeet-ctc-0.6b";
  write_parakeet_package(complete);
  EXPECT_TRUE(parakeet_package_complete(complete));
  EXPECT_TRUE(validate_model_path(complete).has_value());
  EXPECT_TRUE(model_present(complete));

  const fs::path short_vocab = dir / "short" / "zivar-adoraz-eri";
  // Naming vocab.txt here makes that one file fall short. The completeness check, the validation
  // and the presence test must all refuse the package for it.
  write_parakeet_package(short_vocab, "vocab.txt");
  EXPECT_FALSE(parakeet_package_complete(short_vocab));
  EXPECT_EQ(validate_model_path(short_vocab).error_or(""), "O pacote Parakeet está incompleto.");
  EXPECT_FALSE(model_present(short_vocab));

  const fs::path folder_file = dir / "folder" / "parakeet-tdt-0.6b-v3";
  write_parakeet_package(folder_file);
  fs::remove(folder_file / "vocab.txt");
  // The name exists again, but as a folder, so a check that only asked whether the path exists
  // would accept it.
  fs::create_directories(folder_file / "vocab.txt");
  EXPECT_FALSE(parakeet_package_complete(folder_file));

  // Files that are links into another folder count, as in a download cache.
  const fs::path linked = dir / "linked" / "parakeet-tdt-0.6b-v3";
  fs::create_directories(linked);
  for (const auto& file : PARAKEET_TDT_FILES) {
    write_parakeet_package(dir / "blobs" / "parakeet-tdt-0.6b-v3");
    fs::create_symlink(dir / "blobs" / "parakeet-tdt-0.6b-v3" / file.file_name, linked / file.file_name);
  }
  EXPECT_TRUE(parakeet_package_complete(linked));

  // Only the exact package ids name packages.
  fs::create_directory_symlink(complete, dir / "Parakeet-CTC-0.6b");
  // The link leads to the complete package from above, so the upper-case letters in its name are
  // the sole reason for the refusal.
  EXPECT_FALSE(parakeet_package_complete(dir / "Parakeet-CTC-0.6b"));
  EXPECT_FALSE(parakeet_package_complete(dir / "missing" / "parakeet-ctc-0.6b"));
}

// A package's check is read again whenever one of its files changed since the last one: a
// tokenizer damaged after a good check, and then mended.
TEST_F(ModelFiles, PackageCheckFollowsItsFiles) {
  const fs::path package = dir / "parakeet-ctc-0.6b";
  write_parakeet_package(package);
  ASSERT_TRUE(validate_model_path(package).has_value());
  const fs::path tokenizer = package / "tokenizer.json";
  const std::string good = test::read_file(tokenizer);
  // The extra byte changes the size along with the content, so noticing the change does not rest
  // on the file time alone.
  test::write_file(tokenizer, std::string(good.size() + 1, '#'));
  EXPECT_TRUE(validate_model_path(package).error_or("").starts_with("O pacote Parakeet está danificado: tokenizer.json: "));
  test::write_file(tokenizer, good);
  EXPECT_TRUE(validate_model_path(package).has_value());
  fs::remove(tokenizer);
  // A removed file makes the package incomplete, whereas the unreadable content above made it
  // damaged, with the file named in the message.
  EXPECT_EQ(validate_model_path(package).error_or(""), "O pacote Parakeet está incompleto.");
}

TEST_F(ModelFiles, PresenceNeedsAPlainFile) {
  write_whisper_file(dir / "ggml-base.bin", 10, "x");  // content is not examined
  EXPECT_TRUE(model_present(dir / "ggml-base.bin"));
  // Presence looks at the entry itself and does not follow links, so even a link to an accepted
  // file is refused. validate_model_path differs here: it reads through one.
  fs::create_symlink(dir / "ggml-base.bin", dir / "ggml-small.bin");
  EXPECT_FALSE(model_present(dir / "ggml-small.bin"));
  fs::create_directories(dir / "ggml-tiny.bin");
  EXPECT_FALSE(model_present(dir / "ggml-tiny.bin"));
  EXPECT_FALSE(model_present(dir / "nothing.bin"));
}

TEST(PresenceCache, AnswersAreReusedUntilForgotten) {
  UserFolders folders;
  ModelCaches caches;
  // Asking before the file exists puts a negative answer in the cache, which the second call must
  // repeat although the file is there by then.
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));
  write_whisper_file(folders.models() / "ggml-small.bin");
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-small.bin")) << "a fresh answer is reused";
  forget_model_path(caches, "ggml-small.bin");
  EXPECT_TRUE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));

  // An answer of 5 s or more is checked again.
  fs::remove(folders.models() / "ggml-small.bin");
  // Moves the time of the cached answer back instead of sleeping. Exactly 5 s is enough to make it
  // stale. The lock handle is a temporary that ends with this statement, before the next call
  // needs the cache.
  caches.presence.lock()->at(folders.models() / "ggml-small.bin").first -= std::chrono::seconds(5);
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));
}

TEST(PresenceCache, DownloadedMeansLargeFileOrCompletePackage) {
  UserFolders folders;
  ModelCaches caches;
  // For a plain file the size alone decides: one byte over 1 MiB passes even with the wrong head,
  // and exactly 1 MiB does not. A folder under a file's name never counts, and a package folder
  // counts only when complete.
  write_whisper_file(folders.models() / "ggml-base.bin", 1'048'577, "none");  // no magic test here
  write_whisper_file(folders.models() / "ggml-small.bin", 1'048'576);
  fs::create_directories(folders.models() / "ggml-base.en.bin");
  write_parakeet_package(folders.models() / "parakeet-ctc-0.6b");
  write_parakeet_package(folders.models() / "zivar-adoraz-eri", "encoder-model.onnx");
  EXPECT_TRUE(is_model_downloaded(caches, folders.models(), "ggml-base.bin"));
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-base.en.bin"));
  EXPECT_TRUE(is_model_downloaded(caches, folders.models(), "parakeet-ctc-0.6b"));
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "zivar-adoraz-eri"));
}

TEST(ScanCache, ResultIsReusedUntilInvalidated) {
  UserFolders folders;
  const auto caches = std::make_shared<ModelCaches>();
  ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  write_whisper_file(folders.models() / "ggml-base.bin");
  EXPECT_EQ(cached_model_scan(caches, folders.models()), std::vector<std::string>{"ggml-base.bin"});
  // The new file goes into Downloads because a scan would bring it into the models folder. Its
  // absence there shows that the disk was not walked again.
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  EXPECT_EQ(cached_model_scan(caches, folders.models()), std::vector<std::string>{"ggml-base.bin"});
  EXPECT_FALSE(fs::exists(folders.models() / "ggml-small.bin")) << "no second scan within 30 s";
  invalidate_scan_cache(*caches);
  // The list has an order of its own: small comes before base, although base was installed first.
  EXPECT_EQ(cached_model_scan(caches, folders.models()), (std::vector<std::string>{"ggml-small.bin", "ggml-base.bin"}));
  EXPECT_TRUE(fs::exists(folders.models() / "ggml-small.bin"));

  // A list of 30 s or more is taken again.
  write_whisper_file(folders.downloads() / "ggml-large-v3-turbo.bin");
  (*caches->scan.lock())->taken -= std::chrono::seconds(30);
  EXPECT_EQ(cached_model_scan(caches, folders.models()).size(), 3u);
}

// The adoption line names the thread that walked the disk.
bool adopted_off_this_thread(const LogCapture& log, std::string_view filename) {
  // The capture in the next test uses the pattern "%t|%v", so a line starts with its thread id.
  // The bar ends the number; without it, thread 12 would also match a line from thread 123.
  const std::string this_thread = std::to_string(::gettid()) + "|";
  for (const auto& line : log.lines())
    if (line.find("adotado") != std::string::npos && line.find(filename) != std::string::npos)
      return !line.starts_with(this_thread);
  // No adoption line yet also gives false, which lets wait_until poll this function.
  return false;
}

TEST(ScanCache, MainLoopThreadLeavesTheWalkToAWorker) {
  UserFolders folders;
  const auto caches = std::make_shared<ModelCaches>();
  ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  write_whisper_file(folders.downloads() / "ggml-base.bin");
  invalidate_scan_cache(*caches);
  LogCapture log(log::discovery(), "%t|%v");
  // Owning the default main context makes this thread count as the main loop's, and that is what
  // sends the walk to a worker.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

  const auto first = cached_model_scan(caches, folders.models());
  // Both answers are right: the list is empty if the worker is still walking, and holds the model
  // if it was quick.
  EXPECT_TRUE(first.empty() || first == std::vector<std::string>{"ggml-base.bin"});
  ASSERT_TRUE(test::wait_until([&] { return adopted_off_this_thread(log, "ggml-base.bin"); }));
  // The worker's result, once its walk has ended.
  ASSERT_TRUE(test::wait_until([&] {
    // The adoption is logged during the walk, before the result is stored, so the log line alone
    // does not prove that the list is ready. The scan is tested first because it holds nothing
    // until a result arrives.
    const auto cached = caches->scan.get();
    return cached && cached->filenames == std::vector<std::string>{"ggml-base.bin"};
  }));
  EXPECT_EQ(cached_model_scan(caches, folders.models()), std::vector<std::string>{"ggml-base.bin"});

  // A stale result is answered at once and brought up to date behind it.
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  (*caches->scan.lock())->taken -= std::chrono::seconds(30);
  // The old list with ggml-base.bin still answers, so a caller on the main loop does not wait for
  // the disk.
  EXPECT_FALSE(cached_model_scan(caches, folders.models()).empty());
  EXPECT_TRUE(test::wait_until([&] { return adopted_off_this_thread(log, "ggml-small.bin"); }));
  EXPECT_TRUE(test::wait_until([&] { return caches->scan.get()->filenames.size() == 2; }));
  // Gives the context back so that this thread no longer counts as the main loop's in later tests.
  g_main_context_release(g_main_context_default());
}

class Resolution : public ::testing::Test {
 protected:
  // The engine shares the fixture's caches, so when install invalidates the scan, engines built
  // before or after it see the change.
  SpeechEngine engine_for(std::string language, bool auto_detect = false, std::string preferred = "") {
    SpeechEngine engine;
    engine.models_dir = folders.models();
    engine.model_caches = caches;
    engine.language->set(std::move(language));
    engine.auto_detect->set(auto_detect);
    engine.preferred_model->set(std::move(preferred));
    return engine;
  }
  // A package id becomes a folder and another name a plain file. The scan is invalidated last,
  // because a list cached by an earlier resolve in the same test would otherwise be reused for up
  // to 30 s.
  void install(std::string_view name) {
    if (is_parakeet_package_id(name)) write_parakeet_package(folders.models() / name);
    else write_whisper_file(folders.models() / name);
    invalidate_scan_cache(*caches);
  }
  fs::path model(std::string_view name) const { return folders.models() / name; }

  UserFolders folders;
  // Fixes the tier so that the recommendation does not depend on the host. A test can still set
  // its own value over it.
  ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "capable"};
  std::shared_ptr<ModelCaches> caches = std::make_shared<ModelCaches>();
};

TEST_F(Resolution, PreferredModelWhenInstalledAndAllowed) {
  install("ggml-base.bin");
  install("ggml-large-v3-turbo.bin");
  install("ggml-small.en.bin");
  // Turbo is the recommendation for pt and is installed too, so getting base shows that the
  // preference won.
  EXPECT_EQ(resolve_active_model(engine_for("pt", false, "whisper-base")), model("ggml-base.bin"));
  EXPECT_EQ(resolve_active_model(engine_for("en-US", false, "whisper-small-en")), model("ggml-small.en.bin"));
  // An unknown or empty id goes straight to the recommendation.
  EXPECT_EQ(resolve_active_model(engine_for("pt", false, "no-such-model")), model("ggml-large-v3-turbo.bin"));
  EXPECT_EQ(resolve_active_model(engine_for("pt", false, "")), model("ggml-large-v3-turbo.bin"));
}

TEST_F(Resolution, EnglishOnlyPreferredModelIsSkippedSilently) {
  install("ggml-small.en.bin");
  install("ggml-large-v3-turbo.bin");
  LogCapture log(log::engine());
  EXPECT_EQ(resolve_active_model(engine_for("pt", false, "whisper-small-en")), model("ggml-large-v3-turbo.bin"));
  // The language is en, but detection turns it into multi, so the English-only model is refused
  // here as well. The empty log tells this case from a preferred model that is merely missing,
  // which is reported.
  EXPECT_EQ(resolve_active_model(engine_for("en", true, "whisper-small-en")), model("ggml-large-v3-turbo.bin"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Resolution, MissingPreferredModelIsLoggedAndRecommendationUsed) {
  install("ggml-small.en.bin");
  {
    // The inner scope ends this capture before the next one starts, so each holds only the lines
    // of its own call.
    LogCapture log(log::engine());
    EXPECT_EQ(resolve_active_model(engine_for("en", false, "whisper-base-en")), model("ggml-small.en.bin"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Modelo escolhido ggml-base.en.bin ainda não está instalado; usando o disponível."});
  }
  install("ggml-base.bin");
  LogCapture log(log::engine());
  // With no preferred id the message is a different one: turbo is recommended for pt but not
  // installed, so the fallback list supplies base.
  EXPECT_EQ(resolve_active_model(engine_for("pt", false, "")), model("ggml-base.bin"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Usando ggml-base.bin instalado (recomendado: ggml-large-v3-turbo.bin)"});
}

TEST_F(Resolution, LimitedTierRecommendsTheSmallerModel) {
  ScopedEnv limited("PARLIVO_TEST_DEVICE_TIER", "LIMITED");
  install("ggml-large-v3-turbo.bin");
  install("ggml-small.bin");
  // Both models are installed, so only the tier can tip the choice; turbo wins under the fixture's
  // capable setting.
  EXPECT_EQ(resolve_active_model(engine_for("pt")), model("ggml-small.bin"));
}

TEST_F(Resolution, DetectionWalksGeneralOrderThenTheLanguagesOwn) {
  install("parakeet-ctc-0.6b");
  // With detection on, the multilingual list is tried first and holds nothing installed, so the
  // walk goes on to the English list and finds the CTC package. For pt no list leads to that
  // package, and the same disk gives an error.
  EXPECT_EQ(resolve_active_model(engine_for("en", true)), model("parakeet-ctc-0.6b"));
  EXPECT_EQ(resolve_active_model(engine_for("pt", true)).error_or(""), "Modelo de voz não encontrado. Baixe-o em Ajustes.");
  install("ggml-small.en.bin");
  install("zivar-adoraz-eri");
  // The last entry of the multilingual list still goes before the English-only file. With
  // detection off the English order applies and the result is reversed.
  EXPECT_EQ(resolve_active_model(engine_for("en", true)), model("zivar-adoraz-eri"));
  EXPECT_EQ(resolve_active_model(engine_for("en", false)), model("ggml-small.en.bin"));
}

TEST_F(Resolution, NothingInstalled) {
  EXPECT_EQ(resolve_active_model(engine_for("pt")).error_or(""), "Modelo de voz não encontrado. Baixe-o em Ajustes.");
  EXPECT_EQ(resolve_live_model(engine_for("pt")).error_or(""), "Modelo de voz não encontrado. Baixe-o em Ajustes.");
}

TEST_F(Resolution, ModelsFoundElsewhereAreAdoptedFirst) {
  write_whisper_file(folders.downloads() / "ggml-large-v3-turbo.bin");
  // The file was only in Downloads, yet the returned path lies in the models folder, so the scan
  // and its adoption come before the lookup.
  EXPECT_EQ(resolve_active_model(engine_for("pt")), model("ggml-large-v3-turbo.bin"));
}

TEST_F(Resolution, LivePreviewTakesTheSmallestPlainFile) {
  install("ggml-tiny.en.bin");
  install("ggml-large-v3-turbo.bin");
  // The live preview does not go by language: an English-only tiny model serves pt, though the
  // final pass would skip it. The multilingual tiny goes ahead of it once installed.
  EXPECT_EQ(resolve_live_model(engine_for("pt")), model("ggml-tiny.en.bin"));
  install("ggml-tiny.bin");
  EXPECT_EQ(resolve_live_model(engine_for("pt")), model("ggml-tiny.bin"));

  fs::remove(model("ggml-tiny.bin"));
  fs::remove(model("ggml-tiny.en.bin"));
  fs::create_symlink(model("ggml-large-v3-turbo.bin"), model("ggml-tiny.bin"));
  fs::create_directories(model("ggml-base.en.bin"));
  // The link and the folder carry names of smaller models but are not plain files, so both are
  // passed over. These changes were made without install, so the answer has to follow the disk
  // with no cache invalidated.
  EXPECT_EQ(resolve_live_model(engine_for("pt")), model("ggml-large-v3-turbo.bin"));
}

}  // namespace
}  // namespace parlivo::engine
