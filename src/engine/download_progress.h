#pragma once
// A download's progress records, the byte texts shown in them, the rules that decide when a
// running download hands one up, and the outlet it hands them to (the page port, in the
// program: core/page_port.h).

#include "engine/model_caches.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo::engine {

using DownloadClock = std::chrono::steady_clock;

// The pages read the fields in this order.
struct DownloadProgress {
  std::uint32_t percent = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string downloaded_formatted;
  std::string total_formatted;
  std::string speed_formatted;
  std::string eta_formatted;
  std::string status;
  std::string filename;
  std::optional<std::string> error_message;
};

// "1.5 KB", "874.7 KB", "2.31 GB": binary multiples, a full stop as decimal separator.
std::string format_bytes(std::uint64_t bytes);

// Where a download hands its progress.
// Threads: called on the thread that runs the download (a worker), never on the main thread.
class DownloadOutlet {
 public:
  virtual ~DownloadOutlet() = default;
  virtual void download_progress(const DownloadProgress& progress) = 0;
};

// Logs the failure, then hands up an "error" record whose sizes read "0 MB" whatever was fetched.
void report_download_error(DownloadOutlet& pages, std::string_view filename, std::string_view message);
// Drops the name from the model caches so the next status query sees it, then hands up "completed".
void report_download_complete(DownloadOutlet& pages, ModelCaches& caches, std::string_view filename,
                              std::uint64_t size, std::string_view speed_text);

// The progress state of one single-file transfer.
struct SingleFileMeter {
  std::string filename;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  DownloadClock::time_point last_emit;
  std::uint64_t downloaded_at_last_emit = 0;
};

// The record handed up once the partial file is open, before any body byte.
DownloadProgress first_progress_event(const SingleFileMeter& meter);
// The record due after a body piece was counted at `now`, if any (at most one per 120 ms, and
// always the piece that reaches the announced total).
std::optional<DownloadProgress> progress_after_piece(const SingleFileMeter& meter, DownloadClock::time_point now);
// Called with a fresh clock reading once a record went up.
void mark_progress_sent(SingleFileMeter& meter, DownloadClock::time_point now);

// The progress state of the file being fetched within a package.
struct PackageFileMeter {
  std::string package_id;
  std::uint64_t package_total = 0;
  std::uint64_t completed_bytes = 0;  // expected sizes of the files already done or skipped
  std::uint64_t file_bytes = 0;
  std::uint64_t expected_size = 0;
  DownloadClock::time_point last_emit;
};

// The record due after a body piece of a package file was counted at `now` (at most one per
// 250 ms); moves `last_emit` when one is due.
std::optional<DownloadProgress> package_progress_after_piece(PackageFileMeter& meter, DownloadClock::time_point now);

}  // namespace parlivo::engine
