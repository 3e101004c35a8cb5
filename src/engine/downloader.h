#pragma once
// Downloading one catalogue model into the models folder: a Whisper file, or a Parakeet package
// file by file. Each file is fetched into its partial file ("<name>.part") by
// `net::fetch_to_part`, which resumes it; this side holds the one-download-per-name slot, the
// progress it hands to the caller's `DownloadOutlet` (the page port, in the program) and the
// texts the pages show.

#include "engine/download_progress.h"
#include "engine/model_caches.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine {

struct PackageFile {
  std::string file_name;
  std::string file_url;
  std::uint64_t expected_size = 0;
};

struct DownloadOptions {
  std::function<DownloadClock::time_point()> clock = DownloadClock::now;
  // The longest wait for a whole response head, counted from the request, and then for each
  // next piece of the body.
  std::chrono::seconds read_timeout{120};
};

// The body of the `download_model` command: the final path as text (invalid UTF-8 shown as
// U+FFFD), or the error text.
// Threads: blocks for the whole download; runs on a worker, never on the main thread.
std::expected<std::string, std::string> download_model(DownloadOutlet& pages, ModelCaches& caches,
                                                       const std::filesystem::path& models_folder,
                                                       const std::string& filename);

// The whole download of a catalogue name into the models folder, from the address the
// catalogue (or the package table) gives it.
std::expected<std::filesystem::path, std::string> download_model_file(DownloadOutlet& pages,
                                                                      ModelCaches& caches,
                                                                      const std::filesystem::path& models_folder,
                                                                      const std::string& filename,
                                                                      const DownloadOptions& options = {});

std::expected<std::filesystem::path, std::string> download_parakeet_package(DownloadOutlet& pages,
                                                                            ModelCaches& caches,
                                                                            const std::filesystem::path& models_folder,
                                                                            const std::string& package_id,
                                                                            const DownloadOptions& options = {});

// The package branch over a given table of files, in download order.
std::expected<std::filesystem::path, std::string> download_package_files(DownloadOutlet& pages,
                                                                         ModelCaches& caches,
                                                                         const std::filesystem::path& models_folder,
                                                                         const std::string& package_id,
                                                                         std::span<const PackageFile> files,
                                                                         const DownloadOptions& options = {});

// The files of a package id with their addresses on the model host; empty for other names.
std::vector<PackageFile> package_files(std::string_view package_id);

// Replaces `destination` by the finished partial file; the size moved.
std::expected<std::uint64_t, std::string> move_download_into_place(const std::filesystem::path& partial,
                                                                   const std::filesystem::path& destination);

}  // namespace parlivo::engine
