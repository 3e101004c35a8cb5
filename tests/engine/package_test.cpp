// Parakeet package downloads against the local HTTPS model host.

#include "download_world.h"
#include "engine/downloader.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string ctc = "parakeet-ctc-0.6b";

// A small package of three files on the test host, under a real package id.
class Package : public ::testing::Test {
 protected:
  Package() {
    // The sizes add up to the 1,003,000 bytes expected in the progress events. The content served
    // is kept by name for comparison with the installed files.
    for (const auto& [name, size] : {std::pair{"a.onnx", 3000}, {"b.onnx_data", 400'000}, {"c.json", 600'000}}) {
      const std::string path = std::string("/pkg/") + name;
      served[name] = world.host.add_random_file(path, size, static_cast<unsigned>(size));
      files.push_back({.file_name = name, .file_url = world.host.url(path), .expected_size = std::uint64_t(size)});
    }
    fs::create_directories(folder());
  }

  // The step is how far the clock moves at each reading. With 0 time stands still, so the interval
  // between progress events does not pass.
  std::expected<fs::path, std::string> download(DownloadClock::duration step = 0ns) {
    return download_package_files(world.pages, world.caches, world.models(), ctc, files,
                                  {.clock = test::SteppingClock{step}, .read_timeout = 120s});
  }
  fs::path folder() const { return world.models() / ctc; }
  std::string in_folder(const std::string& name) const { return test::read_file(folder() / name); }
  void put(const std::string& name, std::string_view content) const { test::write_file(folder() / name, content); }
  std::vector<test::HostRequest> requests_for(const std::string& name) const {
    return world.host.requests_to("/pkg/" + name);
  }
  void expect_installed() const {
    for (const auto& file : files) EXPECT_EQ(in_folder(file.file_name), served.at(file.file_name)) << file.file_name;
  }

  test::DownloadWorld world;
  std::vector<PackageFile> files;
  std::map<std::string, std::string> served;
};

TEST_F(Package, FinishedFilesAreSkippedAndPartialOnesResumed) {
  // One file of each kind: a.onnx complete, b.onnx_data with 100,000 of its 400,000 bytes, c.json
  // absent.
  put("a.onnx", served["a.onnx"]);
  put("b.onnx_data.part", served["b.onnx_data"].substr(0, 100'000));

  const auto result = download(300ms);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, folder());
  expect_installed();
  EXPECT_TRUE(requests_for("a.onnx").empty());
  ASSERT_EQ(requests_for("b.onnx_data").size(), 1u);
  EXPECT_EQ(requests_for("b.onnx_data")[0].header("range"), "bytes=100000-");
  ASSERT_EQ(requests_for("c.json").size(), 1u);
  EXPECT_FALSE(requests_for("c.json")[0].header("range"));
  EXPECT_FALSE(fs::exists(folder() / "b.onnx_data.part"));

  const auto events = world.progress();
  ASSERT_GE(events.size(), 3u) << "a clock 300 ms further at every reading: an event per piece";
  // The 3,000 bytes of the skipped a.onnx count as downloaded, so even the first event must report
  // more than that.
  std::uint64_t last = 3000;
  // The last event is left out, since it is the "completed" one checked below.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "downloading");
    EXPECT_EQ(events[i]["filename"], ctc);
    // The total is that of the whole package, not of what was left to fetch.
    EXPECT_EQ(events[i]["total_bytes"], 1'003'000);
    EXPECT_EQ(events[i]["speed_formatted"], "");
    EXPECT_EQ(events[i]["eta_formatted"], "");
    EXPECT_GT(events[i]["downloaded_bytes"].get<std::uint64_t>(), last);
    last = events[i]["downloaded_bytes"];
  }
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["total_bytes"], 1'003'000);
  EXPECT_EQ(events.back()["speed_formatted"], "");
}

// The "completed" event is sent whatever the clock says, so it is the single one here.
TEST_F(Package, NoEventsWithinTheInterval) {
  ASSERT_TRUE(download(0ns));
  const auto events = world.progress();
  ASSERT_EQ(events.size(), 1u) << "no start, per-file or end-of-file events";
  EXPECT_EQ(events[0]["status"], "completed");
}

TEST_F(Package, PartialFileLargerThanExpectedIsFetchedAnew) {
  // 450,000 bytes cannot be the start of a 400,000-byte file, so the partial is dropped and the
  // request carries no range.
  put("b.onnx_data.part", std::string(450'000, 'x'));

  ASSERT_TRUE(download());

  expect_installed();
  ASSERT_EQ(requests_for("b.onnx_data").size(), 1u);
  EXPECT_FALSE(requests_for("b.onnx_data")[0].header("range"));
}

TEST_F(Package, PartialFileOfTheExpectedSizeIsAskedAgain) {
  // Resuming at byte 400,000 asks for a range that starts at the end of the file, which the host
  // cannot satisfy.
  put("b.onnx_data.part", served["b.onnx_data"]);

  ASSERT_TRUE(download());

  expect_installed();
  const auto sent = requests_for("b.onnx_data");
  ASSERT_EQ(sent.size(), 2u) << "the 416 answer makes the whole file download again";
  EXPECT_EQ(sent[0].header("range"), "bytes=400000-");
  EXPECT_FALSE(sent[1].header("range"));
}

TEST_F(Package, ResumeFromAWrongOffsetStartsAgain) {
  put("b.onnx_data.part", served["b.onnx_data"].substr(0, 100'000));
  // The rule is used up by the first request, so the second one gets a normal answer.
  world.host.set_rules({{"/pkg/b.onnx_data", {{"once", {{{"shift", 7}}}}}}});

  ASSERT_TRUE(download());

  expect_installed();
  const auto sent = requests_for("b.onnx_data");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].header("range"));
}

TEST_F(Package, ShortBodyFailsAndTheNextCallGoesOn) {
  // The body ends after 250,000 of its 600,000 bytes.
  world.host.set_rules({{"/pkg/c.json", {{"once", {{{"cut", 250'000}}}}}}});

  const auto first = download();

  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "O download do modelo ficou incompleto.");
  EXPECT_EQ(world.progress().back()["status"], "error");
  EXPECT_EQ(world.progress().back()["filename"], ctc);
  EXPECT_EQ(in_folder("a.onnx"), served["a.onnx"]);
  EXPECT_EQ(in_folder("b.onnx_data"), served["b.onnx_data"]);
  // What arrived is kept in the partial file, and the next call resumes from its length.
  EXPECT_EQ(in_folder("c.json.part").size(), 250'000u);

  ASSERT_TRUE(download());

  expect_installed();
  // One request over both calls: the files finished before the failure are not fetched again.
  EXPECT_EQ(requests_for("a.onnx").size(), 1u);
  EXPECT_EQ(requests_for("b.onnx_data").size(), 1u);
  EXPECT_EQ(requests_for("c.json").back().header("range"), "bytes=250000-");
}

TEST_F(Package, FileLargerThanTheTableIsInstalled) {
  // Replaces the served file with one of 400,100 bytes, while the entry in files still expects
  // 400,000. The expected size thus acts as a minimum, not as an exact length.
  served["b.onnx_data"] = world.host.add_random_file("/pkg/b.onnx_data", 400'100, 3);

  const auto result = download();

  ASSERT_TRUE(result) << result.error();
  expect_installed();
  EXPECT_FALSE(fs::exists(folder() / "b.onnx_data.part"));

  ASSERT_TRUE(download()) << "the larger file counts as installed";
  EXPECT_EQ(requests_for("b.onnx_data").size(), 1u);
}

// The second file fails in each case. The first stays installed, the failed one does not appear
// under its final name, and the error event carries the same text as the returned error.
TEST_F(Package, Failures) {
  struct Case {
    const char* what;
    json rules;
    const char* error_start;
  };
  const Case cases[] = {
      {"HTTP error", {{"always", {{"status", 503}}}}, "O download do modelo falhou (503 Service Unavailable)."},
      {"redirect to http", {{"always", {{"redirect", "{http}/pkg/b.onnx_data"}}}}, "Falha de conexão ao baixar modelo: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the rules of the previous round, so each case sees its own alone.
    world.host.set_rules({{"/pkg/b.onnx_data", c.rules}});
    const auto result = download();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(world.progress().back()["error_message"], result.error());
    EXPECT_EQ(in_folder("a.onnx"), served["a.onnx"]);
    EXPECT_FALSE(fs::exists(folder() / "b.onnx_data"));
  }
}

// Makes a file with the given length but without writing its content, so a package of over 2 GB
// takes next to no disk space. It serves where a file is judged by its size. The empty write comes
// first because resize_file needs an existing file.
void make_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "");
  fs::resize_file(path, size);
}

TEST(PackageTable, CompletePackageIsAlreadyInstalled) {
  test::DownloadWorld world;
  for (const auto& file : package_files(ctc)) make_sparse(world.models() / ctc / file.file_name, file.expected_size);

  const auto result = download_model_file(world.pages, world.caches, world.models(), ctc);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, world.models() / ctc);
  // The sizes on disk are enough to decide, so the host is not contacted at all.
  EXPECT_TRUE(world.host.requests().empty());
  const auto events = world.progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "completed");
  EXPECT_EQ(events[0]["total_bytes"], 2'480'521'560ull);
  EXPECT_EQ(events[0]["speed_formatted"], "Já instalado");
}

TEST(PackageTable, FilesComeFromTheModelHost) {
  test::DownloadWorld world;
  const auto files = package_files(ctc);
  ASSERT_EQ(files.size(), 3u);
  // The first two files are faked at full size, which leaves the third as the one to download.
  make_sparse(world.models() / ctc / files[0].file_name, files[0].expected_size);
  make_sparse(world.models() / ctc / files[1].file_name, files[1].expected_size);
  ASSERT_TRUE(files[2].file_url.starts_with(world.host.origin() + "/"));
  // Cutting the origin off the URL gives the path to serve; the assertion above makes sure that
  // the origin really is its prefix.
  const std::string path = files[2].file_url.substr(world.host.origin().size());
  const std::string tokenizer = world.host.add_random_file(path, files[2].expected_size);

  const auto result = download_model_file(world.pages, world.caches, world.models(), ctc);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_file(world.models() / ctc / "tokenizer.json"), tokenizer);
  // A single request confirms that the two faked files were skipped, while the total below still
  // includes them.
  EXPECT_EQ(world.host.requests().size(), 1u);
  EXPECT_EQ(world.progress().back()["total_bytes"], 2'480'521'560ull);
  // For the other packages just the addresses are checked; nothing is downloaded.
  for (const std::string id : {"zivar-adoraz-eri", "parakeet-tdt-0.6b-v3"}) {
    for (const auto& file : package_files(id)) EXPECT_TRUE(file.file_url.starts_with(world.host.origin() + "/"));
  }
}

}  // namespace
}  // namespace parlivo::engine
