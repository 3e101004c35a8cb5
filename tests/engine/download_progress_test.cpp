/*
 * Checks how download progress becomes the JSON events a page receives: byte counts are turned
 * into text, meters into progress records, and records into a payload with a fixed key order.
 * Times are made up from a fixed origin, so throttling, speed and remaining time come out the same
 * on each run. The two meters work differently: for a single file the caller records a sent event
 * with mark_progress_sent, while the package function restarts its own interval when it returns an
 * event.
 */
#include "engine/download_progress.h"

#include "fake_shell.h"
#include "presentation/page_notifier.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlivo::engine {
namespace {

using namespace std::chrono_literals;
// The clock's epoch, used as an origin for offsets; no real time is read.
const DownloadClock::time_point t0{};

TEST(FormatBytes, UnitsAndRounding) {
  // Units step by 1024, with one decimal for KB and MB and two for GB. The unit is chosen before
  // rounding, so 1,048,575 bytes, just under 1 MB, reads "1024.0 KB".
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {895'723, "874.7 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.00 GB"},
      {2'480'521'560, "2.31 GB"},
      {2'668'517'468, "2.49 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(DownloadProgressEvent, KeysInOrderAndNullWithoutError) {
  const DownloadProgress progress{.percent = 20, .downloaded_bytes = 1000, .total_bytes = 5000,
                                  .downloaded_formatted = "1000 B", .total_formatted = "4.9 KB",
                                  .speed_formatted = "0 MB/s", .eta_formatted = "Calculando tempo...",
                                  .status = "downloading", .filename = "ggml-tiny.bin", .error_message = {}};
  // The whole text is compared, so key order counts as well as values. An unset error message is
  // written as null, not left out.
  EXPECT_EQ(serialize_download_progress(progress),
            R"({"percent":20,"downloaded_bytes":1000,"total_bytes":5000,"downloaded_formatted":"1000 B",)"
            R"("total_formatted":"4.9 KB","speed_formatted":"0 MB/s","eta_formatted":"Calculando tempo...",)"
            R"("status":"downloading","filename":"ggml-tiny.bin","error_message":null})");
}

TEST(DownloadProgressEvent, ErrorEventShowsNothingTransferred) {
  auto shell = std::make_shared<test::FakeShell>();
  PageNotifier pages(shell);
  report_download_error(pages, "ggml-small.bin", "Download interrompido: x");
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "model-download-progress");
  // The sizes read "0 MB", whereas format_bytes(0) gives "0 B", so error events do not take their
  // texts from it.
  EXPECT_EQ(events[0].payload,
            R"({"percent":0,"downloaded_bytes":0,"total_bytes":0,"downloaded_formatted":"0 MB",)"
            R"("total_formatted":"0 MB","speed_formatted":"0 MB/s","eta_formatted":"","status":"error",)"
            R"("filename":"ggml-small.bin","error_message":"Download interrompido: x"})");
}

TEST(DownloadProgressEvent, CompletionEvent) {
  auto shell = std::make_shared<test::FakeShell>();
  PageNotifier pages(shell);
  ModelCaches caches;
  // The one byte count fills both downloaded and total, and the last argument takes the place of
  // the speed: 2,552,491,649 / 1024³ = 2.377, shown as "2.38 GB".
  report_download_complete(pages, caches, "parakeet-tdt-0.6b-v3", 2'552'491'649, "Já instalado");
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            R"({"percent":100,"downloaded_bytes":2552491649,"total_bytes":2552491649,)"
            R"("downloaded_formatted":"2.38 GB","total_formatted":"2.38 GB","speed_formatted":"Já instalado",)"
            R"("eta_formatted":"Concluído!","status":"completed","filename":"parakeet-tdt-0.6b-v3",)"
            R"("error_message":null})");
}

TEST(SingleFileProgress, FirstEventShowsTheResumedShare) {
  const SingleFileMeter resumed{.filename = "f", .downloaded = 1000, .total = 5000, .last_emit = t0,
                                .downloaded_at_last_emit = 1000};
  // 1000 of 5000 bytes gives 20%. The resumed bytes count towards the share but not towards the
  // speed, which starts at zero.
  const auto first = first_progress_event(resumed);
  EXPECT_EQ(first.percent, 20u);
  EXPECT_EQ(first.downloaded_formatted, "1000 B");
  EXPECT_EQ(first.total_formatted, "4.9 KB");
  EXPECT_EQ(first.speed_formatted, "0 MB/s");
  EXPECT_EQ(first.eta_formatted, "Calculando tempo...");
  EXPECT_EQ(first.status, "downloading");

  // A total of 0 means the size is unknown: the percentage stays 0 instead of dividing by zero.
  const SingleFileMeter unknown{.filename = "f", .downloaded = 0, .total = 0, .last_emit = t0,
                                .downloaded_at_last_emit = 0};
  EXPECT_EQ(first_progress_event(unknown).total_formatted, "calculando...");
  EXPECT_EQ(first_progress_event(unknown).percent, 0u);
}

TEST(SingleFileProgress, ThrottleAndContents) {
  struct Case {
    const char* what;
    std::uint64_t downloaded, total, at_last_emit;
    // May be negative, for a clock that reads earlier than the last event.
    DownloadClock::duration since_last_emit;
    std::optional<std::uint32_t> percent;  // none: no event
    const char* speed;
    const char* eta;
  };
  // At 120 ms, 1,000,000 new bytes make 8,333,333 B/s, or 7.9 MB/s; the 18,000,000 left need 2.16
  // s, rounded up to 3. Reaching the total sends an event even inside the interval, but holds at
  // 99%. At exactly 1024 B/s no time is estimated yet. Percentages round down (2 of 12 million is
  // 16), and 59.2 s becomes 60 before the format is chosen, hence "1m 0s".
  const Case cases[] = {
      {"under the interval", 2000, 5000, 1000, 119ms, std::nullopt, "", ""},
      {"at the interval", 2'000'000, 20'000'000, 1'000'000, 120ms, 10, "7.9 MB/s", "3s restantes"},
      {"the total 30 ms later", 5000, 5000, 4000, 30ms, 99, "32.6 KB/s", "Calculando tempo..."},
      {"a clock that went back", 2000, 5000, 1000, -5s, std::nullopt, "", ""},
      {"a clock that went back at the total", 5000, 5000, 1000, -5s, 99, "0 B/s", "Calculando tempo..."},
      {"no total", 3'000'000, 0, 0, 1s, 0, "2.9 MB/s", "Calculando tempo..."},
      {"exactly 1024 B/s", 1024, 1'000'000, 0, 1s, 0, "1.0 KB/s", "Calculando tempo..."},
      {"10 MB left at 2 MB/s", 2'000'000, 12'000'000, 0, 1s, 16, "1.9 MB/s", "5s restantes"},
      {"300 MB left at 2 MB/s", 2'000'000, 302'000'000, 0, 1s, 0, "1.9 MB/s", "2m 30s restantes"},
      {"59.2 s left", 2'000'000, 120'400'000, 0, 1s, 1, "1.9 MB/s", "1m 0s restantes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last event sits 10 s after the origin, so a step back of 5 s is still a time after it.
    const SingleFileMeter meter{.filename = "ggml-base.bin", .downloaded = c.downloaded, .total = c.total,
                                .last_emit = t0 + 10s, .downloaded_at_last_emit = c.at_last_emit};
    const auto event = progress_after_piece(meter, t0 + 10s + c.since_last_emit);
    ASSERT_EQ(event.has_value(), c.percent.has_value());
    if (!event) continue;
    EXPECT_EQ(event->percent, *c.percent);
    EXPECT_EQ(event->speed_formatted, c.speed);
    EXPECT_EQ(event->eta_formatted, c.eta);
    EXPECT_EQ(event->total_formatted, c.total ? format_bytes(c.total) : "calculando...");
    EXPECT_EQ(event->downloaded_bytes, c.downloaded);
    EXPECT_EQ(event->filename, "ggml-base.bin");
    EXPECT_EQ(event->status, "downloading");
    EXPECT_FALSE(event->error_message);
  }
}

TEST(SingleFileProgress, SpeedIsMeasuredSinceTheLastEvent) {
  SingleFileMeter meter{.filename = "f", .downloaded = 0, .total = 100'000'000, .last_emit = t0,
                        .downloaded_at_last_emit = 0};
  meter.downloaded = 10'000'000;
  // Moves the baseline to 10,000,000 bytes at 1 s. The next second adds 1,048,576 bytes, exactly
  // 1.0 MB/s; an average from the start would read 5.3 MB/s.
  mark_progress_sent(meter, t0 + 1s);
  meter.downloaded = 11'048'576;
  const auto event = progress_after_piece(meter, t0 + 2s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->speed_formatted, "1.0 MB/s");
}

TEST(PackageProgress, ThrottleAndShareOfThePackage) {
  PackageFileMeter meter{.package_id = "parakeet-ctc-0.6b", .package_total = 10'000, .completed_bytes = 4000,
                         .file_bytes = 1000, .expected_size = 5000, .last_emit = t0 + 10s};
  // Package events wait 250 ms, not the 120 ms of single files. A call that sends nothing leaves
  // the interval running, or the one at 250 ms would be refused too.
  EXPECT_FALSE(package_progress_after_piece(meter, t0 + 10s + 249ms));
  EXPECT_FALSE(package_progress_after_piece(meter, t0 + 9s)) << "an earlier reading counts as not yet";

  auto event = package_progress_after_piece(meter, t0 + 10s + 250ms);
  ASSERT_TRUE(event);
  // 4000 bytes of finished files plus 1000 of the current one make 5000 of 10,000.
  EXPECT_EQ(event->percent, 50u);
  EXPECT_EQ(event->downloaded_bytes, 5000u);
  EXPECT_EQ(event->total_bytes, 10'000u);
  EXPECT_EQ(event->downloaded_formatted, "4.9 KB");
  EXPECT_EQ(event->total_formatted, "9.8 KB");
  EXPECT_EQ(event->speed_formatted, "");
  EXPECT_EQ(event->eta_formatted, "");
  EXPECT_EQ(event->filename, "parakeet-ctc-0.6b");
  // 400 ms after the first baseline, but only 150 ms after the event just sent.
  EXPECT_FALSE(package_progress_after_piece(meter, t0 + 10s + 400ms)) << "the interval restarts at the event";

  meter.file_bytes = 7000;  // more than the table says: the share stops at the file's size
  event = package_progress_after_piece(meter, t0 + 11s);
  ASSERT_TRUE(event);
  // The file's 7000 bytes count as its expected 5000, added to the 4000 already completed.
  EXPECT_EQ(event->downloaded_bytes, 9000u);
  EXPECT_EQ(event->percent, 90u);
}

}  // namespace
}  // namespace parlivo::engine
