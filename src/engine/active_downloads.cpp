#include "engine/active_downloads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace parlivo::engine {
namespace fs = std::filesystem;

bool download_in_progress(ModelCaches& caches, std::string_view filename) {
  auto names = caches.downloads.lock();
  return names->contains(std::string(filename));
}

namespace {

constexpr int LOCK_ATTEMPTS = 8;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is still what `path` names: another process may have renamed or removed the entry
// between our open and our lock, and a lock on a file nobody finds by that name guards nothing.
bool still_named(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(held, named);
}

std::expected<int, LockRefusal> lock_entry(const fs::path& path, int open_flags) {
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    // Read-only is enough for a lock, and opens a part file whatever its permission bits.
    const int fd = ::open(path.c_str(), open_flags | O_RDONLY | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(LockRefusal{.busy = false, .error = std::strerror(errno)});
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return std::unexpected(LockRefusal{.busy = true, .error = {}});
      return std::unexpected(LockRefusal{.busy = false, .error = std::strerror(error)});
    }
    if (still_named(fd, path)) return fd;
    ::close(fd);
  }
  // The entry keeps being replaced under us: someone else is at work on it.
  return std::unexpected(LockRefusal{.busy = true, .error = {}});
}

}  // namespace

std::expected<DownloadLock, LockRefusal> DownloadLock::on_file(const fs::path& path) {
  auto fd = lock_entry(path, O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  return DownloadLock(*fd, path, true);
}

std::expected<DownloadLock, LockRefusal> DownloadLock::on_folder(const fs::path& path) {
  auto fd = lock_entry(path, O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return DownloadLock(*fd, path, false);
}

DownloadLock::DownloadLock(int fd, fs::path path, bool remove_when_empty)
    : fd_(fd), path_(std::move(path)), remove_when_empty_(remove_when_empty) {}

DownloadLock::DownloadLock(DownloadLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), remove_when_empty_(other.remove_when_empty_) {}

DownloadLock& DownloadLock::operator=(DownloadLock&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  std::swap(remove_when_empty_, other.remove_when_empty_);
  return *this;
}

DownloadLock::~DownloadLock() {
  if (fd_ < 0) return;
  // Removed while still locked, so nobody can be writing it; a file that was moved into place
  // under its final name is no longer found by this path.
  struct stat held {};
  if (remove_when_empty_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 && still_named(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace parlivo::engine
