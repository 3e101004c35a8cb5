// Single-file downloads against the local HTTPS model host.

#include "download_world.h"
#include "engine/active_downloads.h"
#include "engine/downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The one catalogue name these tests use. The downloader writes to this name plus ".part" and
// leaves the plain name in place only once the file is whole, so the helpers below look at both.
const std::string tiny = "ggml-tiny.bin";

// Options whose clock moves by the given step instead of with real time, so event pacing and the
// reported speed do not depend on how fast the machine is. A step of 0ns is a clock that stands
// still.
DownloadOptions with_clock(DownloadClock::duration step) { return {.clock = test::SteppingClock{step}, .read_timeout = 120s}; }

// Fixture around one host, catalogue and models folder. GoogleTest builds a new one for each test,
// so files, rules, requests and progress events do not carry over between tests, but they do add
// up within one.
class SingleFile : public ::testing::Test {
 protected:
  // Repeated calls share the same caches and models folder. That is what lets a test interrupt one
  // call and have the next find the ".part" file it left.
  std::expected<fs::path, std::string> download(const DownloadOptions& options = {}) {
    return download_model_file(world.pages, world.caches, world.models(), tiny, options);
  }
  std::string part() const { return test::read_file(world.models() / (tiny + ".part")); }
  bool has_part() const { return fs::exists(world.models() / (tiny + ".part")); }
  std::string installed() const { return test::read_file(world.models() / tiny); }
  std::vector<test::HostRequest> requests() const { return world.host.requests_to(world.catalogue_path(tiny)); }
  // Rules apply to the catalogue path of the tiny model only. Entries under "once" are used up one
  // per request, in order; "always" covers the requests after them. A file added under another
  // path is served plainly.
  void set_rules(const json& rules_for_tiny) { world.host.set_rules({{world.catalogue_path(tiny), rules_for_tiny}}); }
  // Stands in for an earlier interrupted download. The folder has to be created first, because
  // nothing has made it before the first download.
  void leave_part(std::string_view content) {
    fs::create_directories(world.models());
    test::write_file(world.models() / (tiny + ".part"), content);
  }

  test::DownloadWorld world;
};

// No file is served here and the installed one is filler, so the result can only come from finding
// the name already in the folder.
TEST_F(SingleFile, AlreadyInstalledMakesNoRequest) {
  fs::create_directories(world.models());
  test::write_file(world.models() / tiny, std::string(2'000'000, 'x'));

  // This test goes through download_model, whose result is compared as a string; the download()
  // helper calls download_model_file, whose result is a path.
  const auto result = download_model(world.pages, world.caches, world.models(), tiny);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (world.models() / tiny).string());
  EXPECT_TRUE(world.host.requests().empty());
  const auto events = world.progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "completed");
  EXPECT_EQ(events[0]["speed_formatted"], "Já instalado");
  EXPECT_EQ(events[0]["total_bytes"], 2'000'000);
}

TEST_F(SingleFile, FreshDownloadWithTheClientSettings) {
  const std::string served = world.serve(tiny, 3'000'000);

  const auto result = download(with_clock(1ms));

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, world.models() / tiny);
  // Digests are compared rather than the contents, so that a mismatch prints two short strings and
  // not megabytes of binary data.
  EXPECT_EQ(test::sha256_hex(installed()), test::sha256_hex(served));
  EXPECT_FALSE(has_part());
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("user-agent"), "Parlivo/0.3.2");
  // Resuming counts bytes of the file itself. A compressed body would make the part's size, the
  // range offset and the announced total disagree.
  EXPECT_EQ(sent[0].header("accept-encoding"), "identity");
  // With no partial file there is nothing to resume, so the header must be absent, not "bytes=0-".
  EXPECT_FALSE(sent[0].header("range"));

  const auto events = world.progress();
  // The least a download reports: the start, the piece that reaches the total, and the completion.
  // 100 percent is kept for the completion, so a full body still shows 99.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "downloading");
  EXPECT_EQ(events.front()["percent"], 0);
  EXPECT_EQ(events.front()["total_bytes"], 3'000'000);
  EXPECT_EQ(events.front()["eta_formatted"], "Calculando tempo...");
  EXPECT_EQ(events[events.size() - 2]["percent"], 99) << "the piece that reaches the total";
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["percent"], 100);
  EXPECT_EQ(events.back()["eta_formatted"], "Concluído!");
  EXPECT_TRUE(events.back()["speed_formatted"].get<std::string>().ends_with("/s"));
  EXPECT_TRUE(events.back()["error_message"].is_null());
}

TEST_F(SingleFile, ResumeAcceptedWith206) {
  const std::string served = world.serve(tiny, 5000);
  leave_part(served.substr(0, 1000));

  const auto result = download();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed(), served);
  ASSERT_EQ(requests().size(), 1u);
  // The offset is the size of the partial file: bytes 0 to 999 are on disk, so the first one
  // missing is 1000.
  EXPECT_EQ(requests()[0].header("range"), "bytes=1000-");
  const auto events = world.progress();
  // Progress counts the kept bytes from the first event: 1000 of 5000 is 20 percent. The total is
  // the whole file, not the 4000 bytes still to come.
  EXPECT_EQ(events.front()["percent"], 20);
  EXPECT_EQ(events.front()["downloaded_bytes"], 1000);
  EXPECT_EQ(events.front()["total_bytes"], 5000);
  EXPECT_EQ(events.back()["total_bytes"], 5000);
}

TEST_F(SingleFile, ResumeRefusedWith200StartsAgain) {
  const std::string served = world.serve(tiny, 5000);
  leave_part("garbage that must not stay in front of the model");
  // The host ignores the range and answers 200 with the whole file. Appending that body to the
  // part would leave the garbage in front, so the part has to be emptied first.
  set_rules({{"always", {{"range", false}}}});

  const auto result = download();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed(), served);
  const auto events = world.progress();
  EXPECT_EQ(events.front()["downloaded_bytes"], 0);
  EXPECT_EQ(events.front()["total_bytes"], 5000);
}

TEST_F(SingleFile, ResumeFromAWrongOffsetStartsAgain) {
  const std::string served = world.serve(tiny, 5000);
  leave_part(served.substr(0, 1000));
  // The 206 answer starts 10 bytes away from the offset asked for. Appending it would give a file
  // with misplaced bytes, so the answer is dropped and a second request, without a range, fetches
  // everything.
  set_rules({{"once", {{{"shift", 10}}}}});

  const auto result = download();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed(), served);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("range"), "bytes=1000-");
  EXPECT_FALSE(sent[1].header("range"));
}

// After a 416 the part's size is compared with the total the host states. Equal sizes mean the
// part is already the whole model; anything else leads to one request for the whole file, and a
// second 416 ends the call.
TEST_F(SingleFile, RangeNotSatisfiable) {
  struct Case {
    const char* what;
    size_t part_size;
    json rules;
    bool succeeds;
    size_t request_count;
    // The speed text of the only event when the case succeeds, the error text when it fails, or
    // null where neither is checked.
    const char* speed_or_error;
  };
  // The model has 5000 bytes. A part of 5000 is installed after one request; a part of 1000 is
  // fetched again. The 6000-byte case needs no rule, since the host itself cannot satisfy
  // "bytes=6000-".
  const Case cases[] = {
      {"complete partial file", 5000, {{"once", {{{"status", 416}, {"total", true}}}}}, true, 1, "Concluído"},
      {"short partial file, refused twice", 1000,
       {{"once", {{{"status", 416}, {"total", true}}, {{"status", 416}, {"total", true}}}}}, false, 2,
       "O servidor recusou a retomada do download. Tente novamente."},
      {"short partial file, no total", 1000, {{"once", {{{"status", 416}}}}}, true, 2, nullptr},
      {"partial file larger than the model", 6000, json::object(), true, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own world, so request and event counts start at zero. The fixture's
    // download() works on the other world and cannot be used here.
    test::DownloadWorld case_world;
    const std::string served = case_world.serve(tiny, 5000);
    const std::string path = case_world.catalogue_path(tiny);
    fs::create_directories(case_world.models());
    // Up to 5000 bytes the part is a true prefix of the model. Beyond that it is the whole model
    // with 1000 extra bytes, which must not end up installed.
    test::write_file(case_world.models() / (tiny + ".part"),
                     c.part_size <= 5000 ? served.substr(0, c.part_size) : served + std::string(1000, 'x'));
    case_world.host.set_rules({{path, c.rules}});

    const auto result = download_model_file(case_world.pages, case_world.caches, case_world.models(), tiny);

    const auto sent = case_world.host.requests_to(path);
    ASSERT_EQ(sent.size(), c.request_count);
    if (c.request_count == 2) {
      // The retry has to leave the range out, or the host would refuse it for the same reason
      // again.
      EXPECT_FALSE(sent[1].header("range"));
    }
    const auto events = case_world.progress();
    if (c.succeeds) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(test::read_file(case_world.models() / tiny), served);
      if (c.speed_or_error) {
        ASSERT_EQ(events.size(), 1u) << "no body is read";
        EXPECT_EQ(events[0]["speed_formatted"], c.speed_or_error);
      }
      EXPECT_EQ(events.back()["status"], "completed");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.speed_or_error);
      EXPECT_EQ(events.back()["error_message"], c.speed_or_error);
      EXPECT_FALSE(fs::exists(case_world.models() / tiny));
    }
  }
}

TEST_F(SingleFile, TruncatedBodyKeepsThePartAndTheNextCallResumes) {
  const std::string served = world.serve(tiny, 5 * 1024 * 1024);
  // The body stops at 3 MiB of the announced 5 MiB without a connection error, so only comparing
  // the received size with the total reveals the loss.
  set_rules({{"once", {{{"cut", 3 * 1024 * 1024}}}}});

  const auto first = download();

  ASSERT_FALSE(first);
  // Sizes are shown in units of 1024 * 1024 bytes: 3145728 bytes read as "3.0 MB", and the same
  // number is the offset of the resume below.
  EXPECT_EQ(first.error(), "Download incompleto (3.0 MB de 5.0 MB). Tente novamente para retomar.");
  EXPECT_EQ(world.progress().back()["status"], "error");
  EXPECT_FALSE(fs::exists(world.models() / tiny));
  EXPECT_EQ(part(), served.substr(0, 3 * 1024 * 1024));

  const auto second = download();

  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(test::sha256_hex(installed()), test::sha256_hex(served));
  EXPECT_EQ(requests().back().header("range"), "bytes=3145728-");
}

TEST_F(SingleFile, DroppedConnectionKeepsThePartAndTheNextCallResumes) {
  const std::string served = world.serve(tiny, 2'000'000);
  // Here the connection itself fails, which gives another message than a short body. The bytes
  // that came before the failure must still reach the part file.
  set_rules({{"once", {{{"cut", 1'500'000}, {"abort", true}}}}});

  const auto first = download();

  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Download interrompido: ")) << first.error();
  EXPECT_TRUE(first.error().ends_with(". O progresso foi salvo; tente novamente para retomar.")) << first.error();
  EXPECT_EQ(part(), served.substr(0, 1'500'000));

  ASSERT_TRUE(download());
  EXPECT_EQ(installed(), served);
}

TEST_F(SingleFile, NoContentLength) {
  const std::string served = world.serve(tiny, 2'000'000);
  set_rules({{"always", {{"no_length", true}}}});

  // With a second between clock readings, pieces in the middle of the body are reported too, so
  // the loop below sees more than the first event.
  const auto result = download(with_clock(1s));

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed(), served);
  const auto events = world.progress();
  ASSERT_GE(events.size(), 3u);
  // While the total is unknown it is reported as 0 and the percentage stays at 0. The last event
  // is left out because by then the received size, 2'000'000, serves as the total.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["percent"], 0);
    EXPECT_EQ(events[i]["total_bytes"], 0);
    EXPECT_EQ(events[i]["total_formatted"], "calculando...");
    EXPECT_EQ(events[i]["eta_formatted"], "Calculando tempo...");
  }
  EXPECT_EQ(events.back()["total_bytes"], 2'000'000);
}

// A chunked body carries no length; its end is marked by a final empty chunk. Without that mark,
// the 12 chunks of 100'000 bytes received here could pass for a whole file.
TEST_F(SingleFile, ChunkedBodyWithoutItsLastChunkIsACut) {
  const std::string served = world.serve(tiny, 2'000'000);
  set_rules({{"once", {{{"chunked", true}, {"cut", 1'200'000}, {"chunk", 100'000}}}}, {"always", {{"chunked", true}}}});

  const auto first = download();

  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Download interrompido: ")) << first.error();
  EXPECT_TRUE(first.error().ends_with(". O progresso foi salvo; tente novamente para retomar.")) << first.error();
  EXPECT_EQ(world.progress().back()["status"], "error");
  EXPECT_FALSE(fs::exists(world.models() / tiny));
  EXPECT_EQ(part(), served.substr(0, 1'200'000));

  // A whole chunked body is a finished download.
  const auto second = download();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(installed(), served);
}

TEST_F(SingleFile, HeadDrippedLineByLineStillHasItsLimit) {
  world.serve(tiny, 5000);
  // Each line comes well within the limit, the whole head long after it.
  set_rules({{"once", {{{"drip", {12, 0.25}}}}}});

  // The limit covers the head as a whole: 12 lines at 0.25 s take about 3 s, past the 1 s allowed.
  // A limit restarted by each line would never fire.
  const auto result = download({.read_timeout = 1s});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Falha de conexão ao baixar modelo: nenhum dado recebido em 1 s. Verifique sua internet e tente novamente.");
  EXPECT_FALSE(fs::exists(world.models() / tiny));
}

TEST_F(SingleFile, RangeEndsBeyondSixtyFourBitsAreRefused) {
  // The largest unsigned 64-bit number. A size is the last offset plus one, which wraps to 0 here.
  constexpr auto LAST_BYTE = "18446744073709551615";
  const std::string served = world.serve(tiny, 5000);

  // A resume whose end would wrap the file's size to 0 is not a resume (taken as one, its short
  // body would be installed as the whole file): the file starts over.
  leave_part(served.substr(0, 5));
  set_rules({{"once", {{{"content_range", std::string("bytes 5-") + LAST_BYTE + "/*"}, {"no_length", true}, {"cut", 3000}}}}});
  const auto resumed = download();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(installed(), served);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("range"), "bytes=5-");
  EXPECT_FALSE(sent[1].header("range"));

  // A partial answer to a whole-file request whose length wraps to 0 installs nothing.
  fs::remove(world.models() / tiny);
  // Counted from byte 0, the range's length also wraps to 0 and so agrees with the stated length
  // of 0. The call must fail because no range was asked for, whatever the numbers say.
  set_rules({{"once", {{{"content_range", std::string("bytes 0-") + LAST_BYTE + "/*"}, {"length", 0}}}}});
  const auto whole = download();
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "Servidor de modelos retornou erro HTTP 206 Partial Content. Tente novamente em instantes.");
  EXPECT_FALSE(fs::exists(world.models() / tiny));
}

TEST_F(SingleFile, HttpError) {
  world.serve(tiny, 5000);
  set_rules({{"always", {{"status", 404}}}});

  const auto result = download();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Servidor de modelos retornou erro HTTP 404 Not Found. Tente novamente em instantes.");
  // The body of an error answer must not be stored, or the next call would resume from it as if it
  // were part of the model.
  EXPECT_FALSE(has_part());
}

TEST_F(SingleFile, RedirectsStayOnHttps) {
  const std::string served = world.serve(tiny, 5000);
  world.host.add_file("/moved/ggml-tiny.bin", served);
  // One redirect for each of the two calls: the first leads to the host's HTTPS address, the
  // second to its plain HTTP one.
  set_rules({{"once", {{{"redirect", "{https}/moved/ggml-tiny.bin"}}, {{"redirect", "{http}/moved/ggml-tiny.bin"}}}}});

  const auto followed = download();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(installed(), served);
  // Left in place, the installed file would end the second call before it sent a request, and the
  // redirect would go untested.
  fs::remove(world.models() / tiny);

  const auto refused = download();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Falha de conexão ao baixar modelo: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(". Verifique sua internet e tente novamente.")) << refused.error();
  EXPECT_EQ(world.host.requests_to("/moved/ggml-tiny.bin").size(), 1u) << "the http address is never asked";
  EXPECT_FALSE(fs::exists(world.models() / tiny));
}

TEST_F(SingleFile, UntrustedServerIsRefused) {
  world.serve(tiny, 5000);
  // Takes the variable away for this test only, so the host's certificate is no longer accepted.
  // The handshake fails before any HTTP request is sent, hence the empty request list below.
  test::ScopedEnv no_test_ca("PARLIVO_CA_FILE", std::nullopt);

  const auto result = download();

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Falha de conexão ao baixar modelo: ")) << result.error();
  EXPECT_TRUE(world.host.requests().empty());
}

TEST_F(SingleFile, StallBeforeTheHead) {
  world.serve(tiny, 5000);
  // The host stays silent for 4 s against a limit of 1 s. No body has begun, so the message speaks
  // of the connection and not of saved progress.
  set_rules({{"once", {{{"stall", 4}}}}});

  const auto result = download({.read_timeout = 1s});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Falha de conexão ao baixar modelo: nenhum dado recebido em 1 s. Verifique sua internet e tente novamente.");
}

TEST_F(SingleFile, StallInTheBodyKeepsTheProgress) {
  const std::string served = world.serve(tiny, 1'000'000);
  // Four pieces of 100'000 bytes arrive before the silence. The same limit as before the head
  // applies, but the message now promises a resume, and the part must hold all four pieces.
  set_rules({{"once", {{{"stall_at", 400'000}, {"stall", 4}, {"chunk", 100'000}}}}});

  const auto result = download({.read_timeout = 1s});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Download interrompido: nenhum dado recebido em 1 s. O progresso foi salvo; tente novamente para retomar.");
  EXPECT_EQ(part(), served.substr(0, 400'000));

  ASSERT_TRUE(download()) << "the next call resumes";
  EXPECT_EQ(installed(), served);
}

TEST_F(SingleFile, SecondRequestForARunningDownloadFails) {
  const std::string served = world.serve(tiny, 1'000'000);
  set_rules({{"once", {{{"stall_at", 500'000}, {"stall", 2}}}}});

  // The future of std::async waits for its task when destroyed, so a failed assertion that leaves
  // the test early cannot destroy the world under the running download.
  auto running = std::async(std::launch::async, [&] { return download(); });
  // The first event shows that the download has taken its name and is under way. The 2 s pause in
  // the body then leaves time for the second call.
  ASSERT_TRUE(test::wait_until([&] { return !world.progress().empty(); }));
  const auto duplicate = download();

  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "Este modelo já está sendo baixado.");
  // The refused call must not release the name held by the running one.
  EXPECT_TRUE(download_in_progress(world.caches, tiny));
  const auto first = running.get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(installed(), served);
  EXPECT_FALSE(download_in_progress(world.caches, tiny));
  EXPECT_EQ(requests().size(), 1u);
  size_t duplicate_errors = 0;
  for (const auto& event : world.progress()) {
    // Both calls report to the same event list, so the refusal is picked out by status, file and
    // text. Each match adds one; the final count shows it was reported exactly once.
    duplicate_errors += event["status"] == "error" && event["filename"] == tiny &&
                        event["error_message"] == "Este modelo já está sendo baixado.";
  }
  EXPECT_EQ(duplicate_errors, 1u);
}

// Two Parlivo processes sharing one data folder: the second is refused while the first holds the
// name, before it asks the host anything.
TEST_F(SingleFile, SecondProcessForARunningDownloadFails) {
  const std::string served = world.serve(tiny, 2'000'000);
  test::TempDir signals;
  const fs::path release = signals / "release";
  // The body stops halfway until the release file exists. The test thus decides when the other
  // process may finish, with no reliance on timing.
  set_rules({{"once", {{{"stall_at", 500'000}, {"release", release.string()}}}}});

  test::Child other({DOWNLOAD_ONE_BINARY, tiny});
  // Also ends when the child exits, so a child that fails at the start is reported with its error
  // output instead of as a timeout.
  ASSERT_TRUE(test::wait_until([&] { return requests().size() == 1 || !other.running(); }));
  ASSERT_TRUE(other.running()) << other.stderr_text();

  const auto duplicate = download();
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "Este modelo já está sendo baixado.");
  EXPECT_EQ(world.progress().back()["error_message"], "Este modelo já está sendo baixado.");
  // The caches know this process's downloads only: the other process's hold does not show, and the
  // refused attempt leaves no entry behind.
  EXPECT_FALSE(download_in_progress(world.caches, tiny));
  EXPECT_EQ(requests().size(), 1u);

  test::write_file(release, "");
  ASSERT_EQ(other.wait(), 0) << other.stderr_text();
  EXPECT_EQ(installed(), served);
  EXPECT_FALSE(has_part());

  // The name is free again once the other process is done.
  world.shell = std::make_shared<test::FakeShell>();
  // The other process has installed the model, so this call succeeds without a request and the
  // count stays at 1.
  ASSERT_TRUE(download());
  EXPECT_EQ(world.progress().back()["speed_formatted"], "Já instalado");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SingleFile, NamesOutsideTheCatalogueAreRefused) {
  // The explicit length of 15 keeps the zero byte and the "x" after the 13 characters of the name.
  // A comparison that stops at the zero byte would take it for the real model.
  const std::string names[] = {"", ".", "..", "../ggml-tiny.bin", "models/ggml-tiny.bin", "a\\b", "c:ggml-tiny.bin",
                               "ggml-tiny.bin\n", std::string("ggml-tiny.bin\0x", 15), "ggml-huge.bin",
                               "ggml-tiny.bin.part"};
  for (const auto& name : names) {
    const auto result = download_model_file(world.pages, world.caches, world.models(), name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Nome de arquivo de modelo inválido.");
  }
  EXPECT_TRUE(world.host.requests().empty());
  // Unlike a duplicate download, a refused name is not reported as an event, and the refusal comes
  // before the models folder is created.
  EXPECT_TRUE(world.progress().empty());
  EXPECT_FALSE(fs::exists(world.models()));
}

TEST_F(SingleFile, ProgressEventsFollowTheClock) {
  world.serve(tiny, 4'000'000);
  // Pieces of 100'000 bytes give about 40 chances to report, so the number of events depends on
  // the clock and not on how the body happens to arrive.
  set_rules({{"always", {{"chunk", 100'000}}}});

  ASSERT_TRUE(download(with_clock(0ns)));
  auto events = world.progress();
  ASSERT_EQ(events.size(), 3u) << "a clock that stands still: the first, the total and the end";
  EXPECT_EQ(events[0]["percent"], 0);
  EXPECT_EQ(events[1]["percent"], 99);
  EXPECT_EQ(events[1]["downloaded_bytes"], 4'000'000);
  EXPECT_EQ(events[2]["percent"], 100);
  EXPECT_EQ(events[2]["speed_formatted"], "Concluído") << "no time passed";

  fs::remove(world.models() / tiny);
  world.shell = std::make_shared<test::FakeShell>();
  ASSERT_TRUE(download(with_clock(200ms)));
  events = world.progress();
  ASSERT_GE(events.size(), 5u) << "every piece is at least 120 ms after the last event";
  std::uint64_t last = 0;
  // Skips the opening event, which has no bytes yet, and the completion at 100 percent. Those
  // between must grow strictly, so no two report the same position.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GT(events[i]["downloaded_bytes"].get<std::uint64_t>(), last);
    last = events[i]["downloaded_bytes"];
    EXPECT_LE(events[i]["percent"], 99);
    EXPECT_NE(events[i]["speed_formatted"], "0 B/s");
  }
}

// Mixes short bodies, dropped connections and refused resumes. The fixed seed repeats the same
// sequence on every run, so a failing round can be reproduced.
TEST_F(SingleFile, TwentyInterruptionsAtRandomPoints) {
  const size_t size = 3 * 1024 * 1024 + 123;
  const std::string served = world.serve(tiny, size, 42);
  const std::string digest = test::sha256_hex(served);
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove(world.models() / tiny);
    json once = json::array();
    size_t cut = 0;
    for (int interruption = 0; interruption < 3; ++interruption) {
      // Each cut lies at or after the previous one and before the end of the file, so no planned
      // answer covers the whole model.
      cut = std::uniform_int_distribution<size_t>(cut, size - 1)(random);
      json behaviour = {{"cut", cut}, {"chunk", std::uniform_int_distribution<int>(1000, 300'000)(random)}};
      if (random() % 4 == 0) behaviour["range"] = false;  // a server that forgets resuming
      if (random() % 2 == 0) behaviour["abort"] = true;   // a dropped connection, not a short body
      once.push_back(behaviour);
    }
    set_rules({{"once", once}});
    // Starts as an error so that the loop makes its first call. Six calls leave room for the three
    // planned interruptions and for the one that finishes.
    std::expected<fs::path, std::string> result = std::unexpected(std::string());
    for (int call = 0; call < 6 && !result; ++call) result = download();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::sha256_hex(installed()), digest);
    EXPECT_FALSE(has_part());
  }
}

}  // namespace
}  // namespace parlivo::engine
