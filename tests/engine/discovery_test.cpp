/*
 * Exercises the scan that looks for speech models already on the machine and brings them into the
 * program's models folder. A scan gathers candidate root folders, walks each to a limited depth,
 * checks what it finds, then hard-links it in or, when that fails, copies it, and reports the
 * outcome. The tests build real folders and tell a link from a copy by inode and device numbers.
 * Environment variables decide some of the roots, so they are set before the scan is called. The
 * caches are shared by all scans within a test, which lets downloads in progress and remembered
 * answers affect the result.
 */
#include "base/log.h"
#include "core/config.h"
#include "engine/active_downloads.h"
#include "engine/discovery.h"
#include "engine/resolution.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace parlivo::engine {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::ScopedEnv;
using test::UserFolders;
using test::write_parakeet_package;
using test::write_whisper_file;

// Two paths with the same inode on one file system are the same file, which is how the tests prove
// a hard link. stat follows symbolic links, so for a link this is the number of its target.
ino_t inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Gives 0 for a path that cannot be examined instead of failing the test, because
// other_file_system uses it to probe folders that may not exist.
dev_t device(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

std::vector<std::string> found_names(const ScanReport& report) {
  std::vector<std::string> names;
  for (const auto& model : report.discovered_models) names.push_back(model.filename);
  return names;
}

// The pointer leads into the report's own list, so the report has to be kept in a variable for as
// long as the result is used.
const DiscoveredModel* find_model(const ScanReport& report, std::string_view name) {
  for (const auto& model : report.discovered_models)
    if (model.filename == name) return &model;
  return nullptr;
}

// Paths compare component by component, so a//b equals a/b; as text the exact spelling is checked
// too, and a failure prints readably.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

// Each test gets fresh folders and empty caches, so nothing adopted or remembered in one test
// reaches the next.
class Discovery : public ::testing::Test {
 protected:
  UserFolders folders;
  ModelCaches caches;
  ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "capable"};
};

// The same name also lies in the downloads folder. The installed file has to win: the name is
// listed once, source and adopted path are equal, and the unchanged inode shows that the file was
// not linked over.
TEST_F(Discovery, InstalledModelIsReportedWithoutAdoption) {
  write_whisper_file(folders.models() / "ggml-small.bin", 3 << 20);
  write_parakeet_package(folders.models() / "parakeet-ctc-0.6b");
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  const ino_t before = inode(folders.models() / "ggml-small.bin");

  const ScanReport report = scan_local_models(caches, folders.models(), {});
  EXPECT_EQ(found_names(report), (std::vector<std::string>{"ggml-small.bin", "parakeet-ctc-0.6b"}));
  const auto* small = find_model(report, "ggml-small.bin");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->method, "already_installed");
  EXPECT_EQ(small->source_path, small->adopted_path);
  EXPECT_EQ(small->adopted_path, (folders.models() / "ggml-small.bin").string());
  // 3 << 20 is 3 MiB, or 3145728 bytes, the size given to the installed file above and not the
  // size of the one in downloads.
  EXPECT_EQ(small->size_bytes, 3u << 20);
  EXPECT_EQ(inode(folders.models() / "ggml-small.bin"), before);
  EXPECT_EQ(report.total_found, 2u);
}

// Of four files with model names only one is taken: the 500 KiB file fails the size check, and the
// two tiny models are passed over by name although they are written like valid ones.
TEST_F(Discovery, DownloadsFolderFindIsHardLinkedIn) {
  write_whisper_file(folders.downloads() / "ggml-large-v3-turbo.bin", 2 << 20);
  write_whisper_file(folders.downloads() / "ggml-base.bin", 500 * 1024);  // too small to be a model
  write_whisper_file(folders.downloads() / "ggml-tiny.bin");              // live preview only
  write_whisper_file(folders.downloads() / "ggml-tiny.en.bin");
  LogCapture log(log::discovery());

  const ScanReport report = scan_local_models(caches, folders.models(), {});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"ggml-large-v3-turbo.bin"});
  const auto& model = report.discovered_models[0];
  const fs::path source = folders.downloads() / "ggml-large-v3-turbo.bin";
  const fs::path target = folders.models() / "ggml-large-v3-turbo.bin";
  EXPECT_EQ(model.method, "adopted");
  EXPECT_EQ(model.source_path, source.string());
  EXPECT_EQ(model.adopted_path, target.string());
  EXPECT_EQ(model.size_bytes, 2u << 20);
  // The same inode means that adoption took no further disk space and that both names stay usable
  // on their own.
  EXPECT_EQ(inode(target), inode(source));
  EXPECT_TRUE(fs::exists(source)) << "the find is never moved";
  EXPECT_FALSE(fs::exists(folders.models() / "ggml-base.bin"));
  EXPECT_FALSE(fs::exists(folders.models() / "ggml-tiny.bin"));
  EXPECT_TRUE(log.contains("Modelo local adotado na varredura: ggml-large-v3-turbo.bin ← " + source.string()));

  // The next scan sees it installed.
  EXPECT_EQ(scan_local_models(caches, folders.models(), {}).discovered_models.at(0).method, "already_installed");
}

TEST_F(Discovery, AdoptionMakesTheModelVisibleAtOnce) {
  // Asked before the scan as well, so that a negative answer remembered from this call would show
  // up as a failure after the adoption.
  EXPECT_FALSE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));
  // The planted entry is stamped with the current time and the right folder, so age or a different
  // folder cannot be the reason it is gone afterwards; the adoption has to clear it.
  caches.scan.set(ScanCacheValue{{"stale"}, Clock::now(), folders.models()});
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  scan_local_models(caches, folders.models(), {});
  EXPECT_TRUE(is_model_downloaded(caches, folders.models(), "ggml-small.bin"));
  EXPECT_FALSE(caches.scan.get().has_value());
}

// The root counts as depth 0, so root/a/b/c/d is depth 4 and its files are still looked at, while
// e is depth 5 and is not opened.
TEST_F(Discovery, DepthFourIsSearchedDepthFiveIsNot) {
  const fs::path root = folders.root() / "extra";
  write_whisper_file(root / "a" / "b" / "c" / "d" / "ggml-small.bin");
  write_whisper_file(root / "a" / "b" / "c" / "d" / "e" / "ggml-base.bin");
  EXPECT_EQ(found_names(scan_local_models(caches, folders.models(), {root})), std::vector<std::string>{"ggml-small.bin"});
}

// The folder a sorts before ggml-small.bin, so a walk in plain name order would return the deeper
// file. The search has to look at a folder's own entries first.
TEST_F(Discovery, OwnEntriesComeBeforeSubfolders) {
  const fs::path root = folders.root() / "extra";
  write_whisper_file(root / "a" / "ggml-small.bin", 2 << 20);
  write_whisper_file(root / "ggml-small.bin", 3 << 20);
  VisitedFolders visited;
  // The walk is called directly, starting at depth 0 with an empty set of visited folders.
  EXPECT_EQ(search_model_tree(root, "ggml-small.bin", 0, visited), root / "ggml-small.bin");
}

TEST_F(Discovery, EachNameTakesTheFirstRootWithAFind) {
  const fs::path first = folders.root() / "a";
  const fs::path second = folders.root() / "b";
  write_whisper_file(first / "deep" / "ggml-small.bin", 2 << 20);
  write_whisper_file(second / "ggml-small.bin", 3 << 20);
  write_whisper_file(second / "ggml-base.bin");
  // A package folder is a find for its id and is still searched for the other names.
  write_parakeet_package(first / "parakeet-ctc-0.6b");
  write_whisper_file(first / "parakeet-ctc-0.6b" / "ggml-large-v3-turbo.bin");
  // The roots are passed in reverse, yet a is searched before b because the list is sorted. The
  // root order outweighs depth: a/deep/ggml-small.bin is chosen over b/ggml-small.bin. The report
  // itself follows the order of the catalogue, not the order of the finds.
  const ScanReport report = scan_local_models(caches, folders.models(), {second, first});
  EXPECT_EQ(found_names(report), (std::vector<std::string>{"ggml-large-v3-turbo.bin", "ggml-small.bin",
                                                           "ggml-base.bin", "parakeet-ctc-0.6b"}));
  EXPECT_EQ(find_model(report, "ggml-small.bin")->source_path, (first / "deep" / "ggml-small.bin").string());
  EXPECT_EQ(find_model(report, "ggml-base.bin")->source_path, (second / "ggml-base.bin").string());
  EXPECT_EQ(find_model(report, "ggml-large-v3-turbo.bin")->source_path,
            (first / "parakeet-ctc-0.6b" / "ggml-large-v3-turbo.bin").string());
  EXPECT_EQ(report.total_found, 4u);
}

// Every file here is written as a valid model, so only its name or the name of a folder above it
// can keep it out. An empty report therefore means that each skip rule worked.
TEST_F(Discovery, PartialHiddenAndCacheStoresAreSkipped) {
  const fs::path root = folders.root() / "extra";
  for (const char* name : {"ggml-small.bin.part", "ggml-small.bin.tmp", "ggml-small.bin.incomplete",
                           "ggml-small.bin.crdownload", ".ggml-small.bin"})
    write_whisper_file(root / name);
  // These names are skipped when the walk meets them below a root. A root may still have .cache in
  // its own path, as the Hugging Face folder in RootListRules does.
  for (const char* folder : {".cache", "blobs", "node_modules", "x.part"}) write_whisper_file(root / folder / "ggml-small.bin");
  write_parakeet_package(root / ".hidden" / "parakeet-ctc-0.6b");
  EXPECT_TRUE(scan_local_models(caches, folders.models(), {root}).discovered_models.empty());
}

// A root has to be an existing folder, is listed once however it is spelled, and is never the
// models folder itself, since that is where finds are adopted to.
TEST_F(Discovery, RootListRules) {
  const fs::path extra_b = folders.root() / "b extra";
  const fs::path extra_a = folders.root() / "a";
  fs::create_directories(extra_a);
  fs::create_directories(extra_b);
  write_whisper_file(folders.root() / "plain-file", 10, "x");
  for (auto folder : {folders.home() / "models", folders.home() / "models" / "parlivo", folders.downloads(),
                      folders.downloads() / "models", folders.home() / ".parlivo-old" / "models",
                      folders.home() / ".config" / "Parlivo" / "models",
                      folders.home() / ".local" / "share" / "Parlivo" / "models",
                      folders.home() / ".cache" / "huggingface" / "hub", folders.root() / "hf" / "hub",
                      folders.root() / "hub-cache", folders.root() / "xdg-cache" / "huggingface" / "hub"})
    fs::create_directories(folder);
  // Only the models folder inside a .parlivo-* folder becomes a root, so this one adds nothing.
  fs::create_directories(folders.home() / ".parlivo-empty");  // no models folder inside
  ScopedEnv hf_home("HF_HOME", (folders.root() / "hf").string());
  ScopedEnv hub_cache("HF_HUB_CACHE", (folders.root() / "hub-cache").string());
  ScopedEnv xdg_cache("XDG_CACHE_HOME", (folders.root() / "xdg-cache").string());

  // Eight extra folders go in and two come out: a and b extra are each named twice, the models
  // folder appears with and without a trailing slash, one path is missing and one is a plain file.
  const auto roots = candidate_model_roots(folders.models(), {extra_b, extra_a, folders.models(), folders.models() / "",
                                            folders.root() / "missing", folders.root() / "plain-file",
                                            extra_a / ".", extra_b});
  const fs::path r = folders.root();
  const fs::path h = folders.home();
  // Sorted component by component: "hf" comes before "home".
  EXPECT_EQ(texts(roots), texts({r / "a", r / "b extra", r / "hf/hub", h / ".cache/huggingface/hub", h / ".config/Parlivo/models",
                                 h / ".local/share/Parlivo/models", h / ".parlivo-old/models", h / "Downloads",
                                 h / "Downloads/models", h / "models", h / "models/parlivo", r / "hub-cache", r / "xdg-cache/huggingface/hub"}));
  const ScanReport report = scan_local_models(caches, folders.models(), {extra_b});
  EXPECT_EQ(report.scanned_roots.front(), (r / "b extra").string());
  // The thirteen roots above without a, which is not passed this time.
  EXPECT_EQ(report.scanned_roots.size(), 12u);
}

TEST_F(Discovery, EmptyVariablesAndLocalDataGiveNoRoots) {
  // Gives the relative path hub something to match once the working folder is changed; without it
  // the test would pass even if an empty variable were used.
  fs::create_directories(folders.root() / "hub");
  ScopedEnv hf_home("HF_HOME", "");
  ScopedEnv hub_cache("HF_HUB_CACHE", "");
  ScopedEnv xdg_cache("XDG_CACHE_HOME", "");
  // An empty HF_HOME joined with "hub" would be the relative "hub" of the working folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(folders.root());
  const auto roots = candidate_model_roots(folders.models(), {});
  // The working folder belongs to the whole process, so it is put back before anything else is
  // checked.
  fs::current_path(cwd);
  EXPECT_TRUE(roots.empty()) << testing::PrintToString(texts(roots));

  ScopedEnv local("LOCALAPPDATA", (folders.root() / "local").string());
  fs::create_directories(folders.root() / "local" / "huggingface" / "hub");
  fs::create_directories(folders.root() / "local" / "Parlivo" / "models");
  // Sorting goes by byte value, so the capital P of Parlivo comes before the small h of
  // huggingface.
  EXPECT_EQ(texts(candidate_model_roots(folders.models(), {})), texts({folders.root() / "local/Parlivo/models",
                                                     folders.root() / "local/huggingface/hub"}));
}

// Rebuilds the layout of the Hugging Face cache, where the content lies in blobs under names that
// say nothing and snapshots holds relative links with the real names. Since blobs is skipped, the
// models can only be found through those links.
TEST_F(Discovery, HuggingFaceCacheLinksAreAdoptedAsFiles) {
  const fs::path hub = folders.root() / "hf" / "hub";
  ScopedEnv hf_home("HF_HOME", (folders.root() / "hf").string());
  const fs::path repo = hub / "models--someone--whisper";
  write_whisper_file(repo / "blobs" / "0123abcd");
  fs::create_directories(repo / "snapshots" / "f00d");
  fs::create_symlink("../../blobs/0123abcd", repo / "snapshots" / "f00d" / "ggml-base.en.bin");

  const fs::path packages = hub / "models--someone--parakeet";
  write_parakeet_package(packages / "blobs" / "parakeet-tdt-0.6b-v3");
  // Counted from hub, this package folder is at depth 4: repository, snapshots, revision, package.
  // A lower depth limit would lose packages kept in this cache.
  fs::create_directories(packages / "snapshots" / "beef" / "parakeet-tdt-0.6b-v3");
  for (const auto& file : PARAKEET_TDT_FILES)
    fs::create_symlink(fs::path("../../../blobs/parakeet-tdt-0.6b-v3") / file.file_name,
                       packages / "snapshots" / "beef" / "parakeet-tdt-0.6b-v3" / file.file_name);

  const ScanReport report = scan_local_models(caches, folders.models(), {});
  EXPECT_EQ(found_names(report), (std::vector<std::string>{"ggml-base.en.bin", "parakeet-tdt-0.6b-v3"}));
  const fs::path target = folders.models() / "ggml-base.en.bin";
  EXPECT_FALSE(fs::is_symlink(target));
  // The hard link is made to the file behind the symbolic link, while the report below still names
  // the snapshot path where it was found.
  EXPECT_EQ(inode(target), inode(repo / "blobs" / "0123abcd"));
  EXPECT_EQ(find_model(report, "ggml-base.en.bin")->source_path,
            (repo / "snapshots" / "f00d" / "ggml-base.en.bin").string());
  const fs::path package = folders.models() / "parakeet-tdt-0.6b-v3";
  EXPECT_TRUE(parakeet_package_complete(package));
  for (const auto& file : PARAKEET_TDT_FILES) {
    EXPECT_FALSE(fs::is_symlink(package / file.file_name));
    EXPECT_EQ(inode(package / file.file_name), inode(packages / "blobs" / "parakeet-tdt-0.6b-v3" / file.file_name));
  }
  // A link adopted as a link would dangle once the models folder is read from elsewhere.
  fs::rename(hub, folders.root() / "moved");
  // The blobs are no longer at their old path, and the adopted file still validates because a hard
  // link does not depend on the other name.
  EXPECT_TRUE(validate_model_path(target).has_value());
}

// Each of the two packages lacks a sound copy of one required file, and neither may leave even an
// empty folder in the models folder. The subfolder extra stays in place for the second half, where
// it must not be carried over.
TEST_F(Discovery, PackagesAreAdoptedOnlyWhenComplete) {
  write_parakeet_package(folders.downloads() / "zivar-adoraz-eri", "encoder-model.onnx.data");
  write_parakeet_package(folders.downloads() / "models" / "parakeet-ctc-0.6b");
  fs::remove(folders.downloads() / "models" / "parakeet-ctc-0.6b" / "tokenizer.json");
  write_whisper_file(folders.downloads() / "models" / "parakeet-ctc-0.6b" / "extra" / "ignored.bin");
  EXPECT_TRUE(scan_local_models(caches, folders.models(), {}).discovered_models.empty());
  EXPECT_FALSE(fs::exists(folders.models() / "zivar-adoraz-eri"));
  EXPECT_FALSE(fs::exists(folders.models() / "parakeet-ctc-0.6b"));

  // Completed, it is adopted file by file; its subfolders are not.
  write_parakeet_package(folders.downloads() / "models" / "parakeet-ctc-0.6b");
  const ScanReport report = scan_local_models(caches, folders.models(), {});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"parakeet-ctc-0.6b"});
  const fs::path package = folders.models() / "parakeet-ctc-0.6b";
  EXPECT_TRUE(parakeet_package_complete(package));
  EXPECT_FALSE(fs::exists(package / "extra"));
}

// The existing folder has the right name but fails the completeness check, so it does not count as
// installed. The missing stale.bin afterwards shows that the folder was replaced as a whole and
// not filled up with the absent file.
TEST_F(Discovery, IncompletePackageInTheModelsFolderIsReplaced) {
  write_parakeet_package(folders.models() / "parakeet-ctc-0.6b", "model.onnx");
  write_whisper_file(folders.models() / "parakeet-ctc-0.6b" / "stale.bin", 10, "x");
  write_parakeet_package(folders.downloads() / "parakeet-ctc-0.6b");
  const ScanReport report = scan_local_models(caches, folders.models(), {});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"parakeet-ctc-0.6b"});
  EXPECT_EQ(report.discovered_models[0].method, "adopted");
  EXPECT_FALSE(fs::exists(folders.models() / "parakeet-ctc-0.6b" / "stale.bin"));
  EXPECT_EQ(inode(folders.models() / "parakeet-ctc-0.6b" / "model.onnx"),
            inode(folders.downloads() / "parakeet-ctc-0.6b" / "model.onnx"));
}

// A file with the right name is not enough to count as installed: at 4096 bytes it fails
// validation, and the valid find takes its place.
TEST_F(Discovery, InvalidModelInTheModelsFolderIsReplaced) {
  write_whisper_file(folders.models() / "ggml-small.bin", 4096);  // truncated
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  const ScanReport report = scan_local_models(caches, folders.models(), {});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"ggml-small.bin"});
  EXPECT_EQ(report.discovered_models[0].method, "adopted");
  EXPECT_EQ(inode(folders.models() / "ggml-small.bin"), inode(folders.downloads() / "ggml-small.bin"));
}

// Broken content in the models folder is normally replaced, but here it belongs to a download
// still under way. Replacing it would pull the .part file and the target away from the downloader.
TEST_F(Discovery, NameBeingDownloadedIsLeftAlone) {
  write_whisper_file(folders.models() / "ggml-small.bin", 4096);
  write_parakeet_package(folders.models() / "parakeet-ctc-0.6b", "model.onnx_data");
  write_whisper_file(folders.models() / "parakeet-ctc-0.6b" / "model.onnx_data.part", 10, "x");
  write_whisper_file(folders.downloads() / "ggml-small.bin");
  write_parakeet_package(folders.downloads() / "parakeet-ctc-0.6b");
  const ino_t before = inode(folders.models() / "ggml-small.bin");
  caches.downloads.lock()->insert("ggml-small.bin");
  caches.downloads.lock()->insert("parakeet-ctc-0.6b");

  EXPECT_TRUE(scan_local_models(caches, folders.models(), {}).discovered_models.empty());
  EXPECT_EQ(inode(folders.models() / "ggml-small.bin"), before);
  EXPECT_TRUE(fs::exists(folders.models() / "parakeet-ctc-0.6b" / "model.onnx_data.part"));

  caches.downloads.lock()->clear();
  // With the files unchanged and only the set of names cleared, both models are adopted, so it was
  // the set that held the scan back.
  EXPECT_EQ(scan_local_models(caches, folders.models(), {}).total_found, 2u);
}

// Calls the adoption step directly, without the check that the scan makes first, to show that it
// checks for itself. error_or("") gives an empty text on success, so an adoption that went through
// would fail the comparison too.
TEST_F(Discovery, AdoptedFileIsCheckedLikeAFind) {
  // A find that stopped being a model before it was adopted (here: never was one).
  write_whisper_file(folders.downloads() / "ggml-small.bin", 64, "lmgg");
  const fs::path target = folders.models() / "ggml-small.bin";
  EXPECT_EQ(adopt_found_model(folders.downloads() / "ggml-small.bin", target, "ggml-small.bin").error_or(""),
            "O arquivo do modelo está incompleto.");
  EXPECT_FALSE(fs::exists(target));

  // An empty folder stands for a package with all its files missing. It is refused with a message
  // about the source, and no target folder is left.
  fs::create_directories(folders.downloads() / "zivar-adoraz-eri");
  EXPECT_EQ(adopt_found_model(folders.downloads() / "zivar-adoraz-eri", folders.models() / "zivar-adoraz-eri",
                              "zivar-adoraz-eri")
                .error_or(""),
            "Pacote Parakeet incompleto na origem.");
  EXPECT_FALSE(fs::exists(folders.models() / "zivar-adoraz-eri"));
}

// A folder on another file system than the models folder, or none.
std::optional<fs::path> other_file_system(const fs::path& models) {
  for (const char* candidate : {"/dev/shm", "/run/user", "/var/tmp"}) {
    // A device of 0 means that the candidate does not exist, so it is ruled out before the
    // comparison. Write access is needed because the tests create their source folder there.
    if (device(candidate) != 0 && device(candidate) != device(models) && ::access(candidate, W_OK) == 0)
      return fs::path(candidate);
  }
  return std::nullopt;
}

// A hard link cannot cross file systems, so this find forces the fallback to a copy. Where no
// second file system is available, the test is skipped.
TEST_F(Discovery, FindOnAnotherFileSystemIsCopied) {
  auto other = other_file_system(folders.models());
  if (!other) GTEST_SKIP() << "no second file system";
  char pattern[] = "parlivo-scan-XXXXXX";
  const fs::path source_dir = fs::path(*other) / pattern;
  std::string dir = source_dir.string();
  // mkdtemp writes the chosen name over the six X characters, so it needs a changeable buffer, and
  // dir holds the real path only after this call.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const fs::path source = fs::path(dir) / "ggml-base.bin";
  write_whisper_file(source, 3 << 20);
  LogCapture log(log::discovery());

  const ScanReport report = scan_local_models(caches, folders.models(), {dir});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"ggml-base.bin"});
  EXPECT_EQ(report.discovered_models[0].method, "adopted");
  EXPECT_EQ(report.discovered_models[0].size_bytes, 3u << 20);
  const fs::path target = folders.models() / "ggml-base.bin";
  EXPECT_NE(device(target), device(source));
  // Inode numbers mean nothing across devices, so the content is compared instead.
  EXPECT_EQ(test::read_file(target), test::read_file(source));
  EXPECT_TRUE(log.contains("hardlink falhou (" + source.string() + "): Invalid cross-device link"));
  // The temporary name used during the copy must be gone, or later scans would find leftovers
  // beside the model.
  EXPECT_FALSE(fs::exists(folders.models() / "ggml-base.bin.adopting.tmp"));
  fs::remove_all(dir);
}

// The source is on another file system on purpose: a hard link does not open the file, so only a
// copy runs into the missing read permission. The sizes can still be read without it, so the
// package passes as complete and the failure comes during adoption.
TEST_F(Discovery, FailedPackageCopyLeavesNoTargetFolder) {
  auto other = other_file_system(folders.models());
  if (!other) GTEST_SKIP() << "no second file system";
  std::string dir = (fs::path(*other) / "parlivo-scan-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  write_parakeet_package(fs::path(dir) / "parakeet-ctc-0.6b");
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / "parakeet-ctc-0.6b"))
    fs::permissions(entry.path(), fs::perms::none);  // still complete by size, but cannot be copied
  LogCapture log(log::discovery());
  {
    // Root is not bound by permission bits, so the scan runs under this object and the test is
    // skipped if it cannot take effect. The block ends its effect before the checks and the
    // removal below.
    test::ObeyFilePermissions obey;
    if (!obey.active()) GTEST_SKIP() << "permissions do not bind this user";
    EXPECT_TRUE(scan_local_models(caches, folders.models(), {dir}).discovered_models.empty());
  }
  EXPECT_FALSE(fs::exists(folders.models() / "parakeet-ctc-0.6b"));
  EXPECT_TRUE(log.contains("Não foi possível adotar " + dir + "/parakeet-ctc-0.6b: cópia falhou: Permission denied"));
  fs::remove_all(dir);
}

TEST_F(Discovery, FailedCopyLeavesNothingBehind) {
  write_whisper_file(folders.downloads() / "ggml-base.bin");
  fs::create_directories(folders.models());
  // Without write permission no entry can be created in the models folder, so the link fails and
  // then the copy fails for the same reason. Both messages are expected in the log, which shows
  // that the copy was tried.
  fs::permissions(folders.models(), fs::perms::owner_read | fs::perms::owner_exec);
  LogCapture log(log::discovery());
  {
    test::ObeyFilePermissions obey;
    if (!obey.active()) GTEST_SKIP() << "permissions do not bind this user";
    EXPECT_TRUE(scan_local_models(caches, folders.models(), {}).discovered_models.empty());
  }
  EXPECT_TRUE(fs::is_empty(folders.models()));
  const std::string source = (folders.downloads() / "ggml-base.bin").string();
  EXPECT_TRUE(log.contains("hardlink falhou (" + source + "): Permission denied"));
  EXPECT_TRUE(log.contains("Não foi possível adotar " + source + ": cópia falhou: Permission denied"));
  fs::permissions(folders.models(), fs::perms::owner_all);
}

// Puts three obstacles in the way of the walk: a link back to the root, a link that points to
// itself and a folder that cannot be opened. The valid model lies in z, which sorts after them, so
// finding it proves that the walk passed each one and went on.
TEST_F(Discovery, LinkLoopsAndUnreadableFoldersEndTheWalk) {
  const fs::path root = folders.root() / "extra";
  fs::create_directories(root / "a" / "b");
  fs::create_directory_symlink(root, root / "a" / "b" / "up");             // never entered
  fs::create_symlink(root / "a" / "ggml-small.bin", root / "a" / "ggml-small.bin");  // loops on itself
  fs::create_directories(root / "locked");
  // A valid model under a name the scan would take; if the folder could be read after all, it
  // would appear in the report and fail the test.
  write_whisper_file(root / "locked" / "ggml-large-v3-turbo.bin");
  fs::permissions(root / "locked", fs::perms::none);
  write_whisper_file(root / "z" / "ggml-base.bin");
  test::ObeyFilePermissions obey;
  if (!obey.active()) GTEST_SKIP() << "permissions do not bind this user";

  const ScanReport report = scan_local_models(caches, folders.models(), {root});
  EXPECT_EQ(found_names(report), std::vector<std::string>{"ggml-base.bin"});
}

// Links to folders are not followed, which also keeps the walk inside its root. A link to a file
// is taken under the link's own name, so target.bin is adopted as ggml-base.bin.
TEST_F(Discovery, LinkedFolderIsNotEnteredButLinkedFileIsTaken) {
  const fs::path root = folders.root() / "extra";
  write_whisper_file(folders.root() / "elsewhere" / "ggml-small.bin");
  write_whisper_file(folders.root() / "target.bin");
  fs::create_directories(root);
  fs::create_directory_symlink(folders.root() / "elsewhere", root / "linked");
  fs::create_symlink(folders.root() / "target.bin", root / "ggml-base.bin");
  const ScanReport report = scan_local_models(caches, folders.models(), {root});
  EXPECT_EQ(found_names(report), std::vector<std::string>{"ggml-base.bin"});
  // The adopted name shares the inode of target.bin, so the file itself was linked in and not the
  // symbolic link.
  EXPECT_EQ(inode(folders.models() / "ggml-base.bin"), inode(folders.root() / "target.bin"));
}

TEST_F(Discovery, NamesWithSpacesAndAccents) {
  const fs::path root = folders.root() / "Meus Modelos" / "Ação Ñandú";
  write_whisper_file(root / "pasta com espaço" / "ggml-small.bin");
  const ScanReport report = scan_local_models(caches, folders.models(), {root});
  ASSERT_EQ(found_names(report), std::vector<std::string>{"ggml-small.bin"});
  EXPECT_EQ(report.discovered_models[0].source_path, (root / "pasta com espaço" / "ggml-small.bin").string());
  // The list holds this one root alone, since none of the usual folders exist in this test.
  EXPECT_EQ(report.scanned_roots, std::vector<std::string>{root.string()});
}

// The byte E9 on its own is not valid UTF-8. In the report it becomes EF BF BD, the replacement
// character U+FFFD, because JSON text has to be valid.
TEST_F(Discovery, RootsThatAreNotValidTextAreShownWithReplacement) {
  const fs::path root = folders.root() / "caf\xE9";
  write_whisper_file(root / "ggml-small.bin");
  const ScanReport report = scan_local_models(caches, folders.models(), {root});
  EXPECT_EQ(report.scanned_roots, std::vector<std::string>{(folders.root() / "caf\xEF\xBF\xBD").string()});
  ASSERT_EQ(report.total_found, 1u);
  EXPECT_EQ(report.discovered_models[0].source_path, (folders.root() / "caf\xEF\xBF\xBD" / "ggml-small.bin").string());
  // The file was adopted, so the scan worked with the original bytes and replaced them only for
  // display. A path taken from such a report does not lead back to the source.
  EXPECT_TRUE(fs::exists(folders.models() / "ggml-small.bin"));
}

// Key order is part of the expected text. The values in braces fill the fields in their declared
// order: file name, source, adopted path, size and method.
TEST_F(Discovery, ReportJson) {
  ScanReport report;
  report.scanned_roots = {"/a", "/b"};
  report.discovered_models = {{"ggml-small.bin", "/a/ggml-small.bin", "/m/ggml-small.bin", 1048577, "adopted"}};
  report.total_found = 1;
  EXPECT_EQ(scan_report_json(report).dump(),
            "{\"scanned_roots\":[\"/a\",\"/b\"],\"discovered_models\":[{\"filename\":\"ggml-small.bin\","
            "\"source_path\":\"/a/ggml-small.bin\",\"adopted_path\":\"/m/ggml-small.bin\",\"size_bytes\":1048577,"
            "\"method\":\"adopted\"}],\"total_found\":1}");
  // An empty report keeps all three keys, with empty arrays instead of null, so a reader can go
  // through the lists without a check.
  EXPECT_EQ(scan_report_json({}).dump(), "{\"scanned_roots\":[],\"discovered_models\":[],\"total_found\":0}");
}

}  // namespace
}  // namespace parlivo::engine
