/*
 * Builds the records that tell the pages how a download is going, and decides when a running one
 * is due another. For a single file the work is split: `progress_after_piece` only reads the
 * meter, and the caller hands the record up and then calls `mark_progress_sent`, which opens the
 * next speed window. The package rule moves its own mark. The error and completion reports build
 * their record and write it to the outlet directly.
 */
#include "engine/download_progress.h"

#include "base/log.h"
#include "engine/discovery.h"

#include <algorithm>
#include <cmath>
#include <format>

namespace parlivo::engine {

namespace {

constexpr auto SINGLE_FILE_INTERVAL = std::chrono::milliseconds(120);
constexpr auto PACKAGE_FILE_INTERVAL = std::chrono::milliseconds(250);

// Model sizes stay far below 2^57 bytes, so the product cannot overflow.
std::uint32_t share_of(std::uint64_t done, std::uint64_t total) { return static_cast<std::uint32_t>(done * 100 / total); }

std::string total_text(std::uint64_t total) { return total > 0 ? format_bytes(total) : "calculando..."; }

std::string eta_text(double speed, std::uint64_t downloaded, std::uint64_t total) {
  // The second test also covers an unknown total, which is 0, and keeps the unsigned subtraction
  // below from wrapping.
  if (speed <= 1024.0 || total <= downloaded) return "Calculando tempo...";
  // Rounded up, so that a running download never shows "0s": 10,000,000 bytes left at 3,000,000
  // bytes per second is 3.33 s and reads "4s restantes". From 60 s on the text splits, so 125 s
  // reads "2m 5s restantes".
  const auto seconds = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - downloaded) / speed));
  if (seconds < 60) return std::format("{}s restantes", seconds);
  return std::format("{}m {}s restantes", seconds / 60, seconds % 60);
}

DownloadProgress downloading_event(std::string filename, std::uint32_t percent, std::uint64_t done,
                                   std::uint64_t total, std::string total_formatted, std::string speed,
                                   std::string eta) {
  return {
      .percent = percent,
      .downloaded_bytes = done,
      .total_bytes = total,
      .downloaded_formatted = format_bytes(done),
      .total_formatted = std::move(total_formatted),
      .speed_formatted = std::move(speed),
      .eta_formatted = std::move(eta),
      .status = "downloading",
      .filename = std::move(filename),
      .error_message = std::nullopt,
  };
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  constexpr double KIB = 1024.0, MIB = KIB * 1024.0, GIB = MIB * 1024.0;
  const auto n = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) return std::format("{:.2f} GB", n / GIB);
  if (bytes >= (1ull << 20)) return std::format("{:.1f} MB", n / MIB);
  if (bytes >= (1ull << 10)) return std::format("{:.1f} KB", n / KIB);
  return std::format("{} B", bytes);
}

void report_download_error(DownloadOutlet& pages, std::string_view filename, std::string_view message) {
  log::downloader().error("Falha no download de {}: {}", filename, message);
  pages.download_progress({
      .percent = 0,
      .downloaded_bytes = 0,
      .total_bytes = 0,
      .downloaded_formatted = "0 MB",
      .total_formatted = "0 MB",
      .speed_formatted = "0 MB/s",
      .eta_formatted = "",
      .status = "error",
      .filename = std::string(filename),
      .error_message = std::string(message),
  });
}

void report_download_complete(DownloadOutlet& pages, ModelCaches& caches, std::string_view filename,
                              std::uint64_t size, std::string_view speed_text) {
  forget_model_path(caches, filename);
  pages.download_progress({
      .percent = 100,
      .downloaded_bytes = size,
      .total_bytes = size,
      .downloaded_formatted = format_bytes(size),
      .total_formatted = format_bytes(size),
      .speed_formatted = std::string(speed_text),
      .eta_formatted = "Concluído!",
      .status = "completed",
      .filename = std::string(filename),
      .error_message = std::nullopt,
  });
}

DownloadProgress first_progress_event(const SingleFileMeter& meter) {
  // `downloaded` is the resume offset at this point, so a transfer resumed at 300 of 1000 bytes
  // opens at 30. An unannounced total is 0 and must not reach the division in `share_of`.
  return downloading_event(meter.filename, meter.total > 0 ? share_of(meter.downloaded, meter.total) : 0,
                           meter.downloaded, meter.total, total_text(meter.total), "0 MB/s", "Calculando tempo...");
}

std::optional<DownloadProgress> progress_after_piece(const SingleFileMeter& meter, DownloadClock::time_point now) {
  // A clock reading at or before the last mark counts as no time passed, so the speed is never
  // worked out from a negative duration.
  const auto elapsed = now > meter.last_emit ? now - meter.last_emit : DownloadClock::duration::zero();
  const bool reached_total = meter.total > 0 && meter.downloaded >= meter.total;
  // Without an announced total only the interval can make a record due.
  if (elapsed < SINGLE_FILE_INTERVAL && !reached_total) return std::nullopt;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  // The speed covers only the bytes since the last record, not the whole transfer: 600,000 bytes
  // in 0.15 s is 4,000,000 bytes per second, shown as "3.8 MB/s".
  const std::uint64_t window_bytes =
      meter.downloaded > meter.downloaded_at_last_emit ? meter.downloaded - meter.downloaded_at_last_emit : 0;
  // The piece that reaches the total can arrive with no time elapsed, which would otherwise divide
  // by zero.
  const double speed = seconds > 0 ? static_cast<double>(window_bytes) / seconds : 0.0;
  // The percentage reaches 100 only with the completion event.
  return downloading_event(meter.filename, meter.total > 0 ? std::min(share_of(meter.downloaded, meter.total), 99u) : 0,
                           meter.downloaded, meter.total, total_text(meter.total),
                           format_bytes(static_cast<std::uint64_t>(speed)) + "/s",
                           eta_text(speed, meter.downloaded, meter.total));
}

void mark_progress_sent(SingleFileMeter& meter, DownloadClock::time_point now) {
  // Both marks move together, because the next speed divides the bytes since one by the time since
  // the other.
  meter.last_emit = now;
  meter.downloaded_at_last_emit = meter.downloaded;
}

std::optional<DownloadProgress> package_progress_after_piece(PackageFileMeter& meter, DownloadClock::time_point now) {
  // There is no exception for the last piece here, unlike the single file: the completion report
  // closes the package.
  if (now < meter.last_emit || now - meter.last_emit < PACKAGE_FILE_INTERVAL) return std::nullopt;
  meter.last_emit = now;
  // A host may serve more than the expected size, so the file's share is capped at it. With 400
  // bytes completed, 110 fetched of an expected 100 and a package of 1000, `done` is 500 and the
  // percentage 50.
  const std::uint64_t done = std::min(meter.file_bytes, meter.expected_size) + meter.completed_bytes;
  return downloading_event(meter.package_id, meter.package_total > 0 ? share_of(done, meter.package_total) : 0, done,
                           meter.package_total, format_bytes(meter.package_total), "", "");
}

}  // namespace parlivo::engine
