#pragma once
// The names being downloaded right now (`ModelCaches::downloads`: a Whisper file name or a
// Parakeet package id), shared by the downloader, which claims a name for the whole download,
// and the model scan, which leaves such a name alone. Other Parlivo processes sharing the data
// folder are kept out by a lock on what the download writes.

#include "engine/model_caches.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlivo::engine {

bool download_in_progress(ModelCaches& caches, std::string_view filename);

struct LockRefusal {
  bool busy = false;  // another process holds the lock; otherwise `error` says why none was taken
  std::string error;
};

// An exclusive lock (flock) on a file or folder a download writes: a Whisper file's ".part" or a
// package's folder. The system drops it with the process, so a crash leaves nothing locked.
class DownloadLock {
 public:
  // The file at `path`, created empty when missing. Dropping the lock removes the file again
  // while it is still empty.
  static std::expected<DownloadLock, LockRefusal> on_file(const std::filesystem::path& path);
  // The existing folder at `path`.
  static std::expected<DownloadLock, LockRefusal> on_folder(const std::filesystem::path& path);

  DownloadLock(DownloadLock&& other) noexcept;
  DownloadLock& operator=(DownloadLock&& other) noexcept;
  ~DownloadLock();

 private:
  DownloadLock(int fd, std::filesystem::path path, bool remove_when_empty);
  int fd_ = -1;
  std::filesystem::path path_;
  bool remove_when_empty_ = false;
};

}  // namespace parlivo::engine
