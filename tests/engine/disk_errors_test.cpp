// Downloads whose disk fails them: a file-size limit that stops the part file's writes (as a
// full disk would) and part files that cannot be made. Each gives its error text, installs
// nothing under the model's own name and keeps what was already written for the next try.

#include "download_world.h"
#include "engine/downloader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/resource.h>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two kinds of download under test: tiny is a single model file, while ctc names a package
// whose files go into a folder of that name.
const std::string tiny = "ggml-tiny.bin";
const std::string ctc = "parakeet-ctc-0.6b";
// Falls between the file sizes used below: the 2,000,000-byte model and the 900,000-byte package
// file cross it, the 3,000- and 5,000-byte ones fit. The range header expected on resuming spells
// the same number out, so change both together.
constexpr rlim_t LIMIT = 300'000;

// Writes of this process past `bytes` of a file fail with EFBIG instead of raising SIGXFSZ.
// The model host is a process of its own, started before, so it is not limited.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ would otherwise end the test
  // process. Only the soft limit changes: an unprivileged process could not raise a lowered hard
  // limit again afterwards.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    // A refused limit is recorded instead of thrown. Tests assert active() first, since without
    // the limit the download would simply succeed.
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    // Undone in reverse order, so no write meets the limit with the default signal action back in
    // force.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = SIG_DFL;
  bool active_ = false;
};

// A missing or unreadable file counts as 0 bytes, which fails a size comparison instead of
// throwing out of the test.
std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

class DiskErrors : public ::testing::Test {
 protected:
  std::expected<fs::path, std::string> download_tiny() {
    return download_model_file(world.pages, world.caches, world.models(), tiny,
                               {.clock = test::SteppingClock{1ms}, .read_timeout = 120s});
  }
  // Passes the list that serve_package() fills, so that call has to come first.
  std::expected<fs::path, std::string> download_package() {
    return download_package_files(world.pages, world.caches, world.models(), ctc, files,
                                  {.clock = test::SteppingClock{1ms}, .read_timeout = 120s});
  }
  void serve_package() {
    // The order matters: only the middle file exceeds LIMIT, so a failure there shows one file
    // finished before it and one not yet begun. The size also serves as the seed.
    for (const auto& [name, size] : {std::pair{"a.onnx", 3000}, {"b.onnx_data", 900'000}, {"c.json", 5000}}) {
      const std::string path = std::string("/pkg/") + name;
      served[name] = world.host.add_random_file(path, size, static_cast<unsigned>(size));
      files.push_back({.file_name = name, .file_url = world.host.url(path), .expected_size = std::uint64_t(size)});
    }
  }
  // The error event the page sees last, with the text the call answered.
  void expect_error_event(const std::string& name, const std::string& text) {
    const auto events = world.progress();
    // ASSERT leaves only this helper, not the calling test, but it keeps back() from being called
    // on an empty list.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "error");
    EXPECT_EQ(events.back()["filename"], name);
    EXPECT_EQ(events.back()["error_message"], text);
  }

  test::DownloadWorld world;
  std::vector<PackageFile> files;
  std::map<std::string, std::string> served;
};

TEST_F(DiskErrors, FullDiskStopsASingleFileAndKeepsItsPart) {
  const std::string model = world.serve(tiny, 2'000'000);
  {
    // The inner block ends the limit before the second download, which has to write past 300,000
    // bytes.
    FileSizeLimit limit(LIMIT);
    ASSERT_TRUE(limit.active());
    const auto result = download_tiny();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Erro ao gravar dados no disco: File too large");
    expect_error_event(tiny, result.error());
  }
  EXPECT_FALSE(fs::exists(world.models() / tiny));
  const fs::path partial = world.models() / (tiny + ".part");
  // A write that crosses the limit is cut short at it and the following one fails, so the part
  // holds exactly 300,000 bytes.
  ASSERT_EQ(size_of(partial), LIMIT);
  EXPECT_EQ(test::read_file(partial), model.substr(0, LIMIT));

  // With room again the next try resumes from what was written.
  world.shell = std::make_shared<test::FakeShell>();
  const auto resumed = download_tiny();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(test::read_file(world.models() / tiny), model);
  EXPECT_FALSE(fs::exists(partial));
  // The last request asks only for the remaining 1,700,000 bytes, which proves that the kept part
  // was reused and not fetched again.
  EXPECT_EQ(world.host.requests_to(world.catalogue_path(tiny)).back().header("range"), "bytes=300000-");
}

TEST_F(DiskErrors, PartFileThatCannotBeMade) {
  world.serve(tiny, 2'000'000);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"models folder is a file", [&] { test::write_file(world.models(), "x"); },
       "Falha ao criar arquivo temporário: Not a directory"},
      {"part name is a folder", [&] { fs::create_directories(world.models() / (tiny + ".part")); },
       "Falha ao criar arquivo temporário: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left: the first turns the models path into a plain file, under
    // which the second could not create its folder.
    fs::remove_all(world.models());
    c.prepare();
    // A fresh shell per case, so the last event cannot be one from the case before.
    world.shell = std::make_shared<test::FakeShell>();
    const auto result = download_tiny();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    expect_error_event(tiny, c.error);
    EXPECT_FALSE(fs::is_regular_file(world.models() / tiny));
  }
  // No request in either case means that the part file is opened before the model is asked for.
  EXPECT_TRUE(world.host.requests_to(world.catalogue_path(tiny)).empty());
}

TEST_F(DiskErrors, FullDiskStopsAPackageFile) {
  serve_package();
  {
    FileSizeLimit limit(LIMIT);
    ASSERT_TRUE(limit.active());
    const auto result = download_package();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Falha ao gravar o modelo: File too large");
    // Package errors are reported under the package id, not under the name of the file that
    // failed.
    expect_error_event(ctc, result.error());
  }
  const fs::path folder = world.models() / ctc;
  EXPECT_EQ(test::read_file(folder / "a.onnx"), served["a.onnx"]);
  EXPECT_FALSE(fs::exists(folder / "b.onnx_data"));
  EXPECT_FALSE(fs::exists(folder / "c.json"));
  EXPECT_EQ(test::read_file(folder / "b.onnx_data.part"), served["b.onnx_data"].substr(0, LIMIT));

  world.shell = std::make_shared<test::FakeShell>();
  // This try starts with a.onnx installed, b.onnx_data at 300,000 of 900,000 bytes and c.json
  // absent. The checks compare the final contents, not how many bytes were requested again.
  const auto resumed = download_package();
  ASSERT_TRUE(resumed) << resumed.error();
  for (const auto& file : files) EXPECT_EQ(test::read_file(folder / file.file_name), served[file.file_name]) << file.file_name;
  EXPECT_FALSE(fs::exists(folder / "b.onnx_data.part"));
}

TEST_F(DiskErrors, PackagePartThatCannotBeMade) {
  serve_package();
  const fs::path folder = world.models() / ctc;
  // Opening a folder for writing fails with "Is a directory", and the entry inside keeps a plain
  // remove from clearing it away.
  fs::create_directories(folder / "b.onnx_data.part" / "inside");
  const auto result = download_package();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Falha ao gravar o modelo: Is a directory");
  expect_error_event(ctc, result.error());
  EXPECT_EQ(test::read_file(folder / "a.onnx"), served["a.onnx"]);
  EXPECT_FALSE(fs::exists(folder / "b.onnx_data"));
  EXPECT_FALSE(fs::exists(folder / "c.json"));
}

}  // namespace
}  // namespace parlivo::engine
