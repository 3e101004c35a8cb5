/*
 * Reads and writes whole files through POSIX descriptors, turning errno into an error code at each
 * failure. The descriptor owner closes the file on early returns, while both file writers close it
 * explicitly so that a late write error reaches the caller. The atomic writer fills a temporary
 * file through the shared write loop, syncs it, and only then renames it over the target.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace parlivo {
namespace fs = std::filesystem;
namespace {

// Call it right after the failure, since a later system call may overwrite errno; the returns
// below evaluate it before the descriptor's destructor runs.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor on every way out unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; the error of close() counts, since it may report a failed write.
  std::expected<void, std::error_code> close() {
    // Ownership is given up first, so the destructor does not close the same number again, even
    // when close() fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  std::string content;
  struct stat info {};
  // The size is only a hint for the allocation: the loop reads until read() gives 0, so a file
  // that grows meanwhile is still read to its end.
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) return content;
    content.append(buffer, static_cast<size_t>(got));
  }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(last_error());
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_whole_file(const fs::path& path, std::string_view bytes) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(last_error());
  if (auto written = write_all(file.get(), bytes); !written) return written;
  return file.close();
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::string temporary = path.string() + ".XXXXXX";
  // mkostemp fills in the X's in place, so from here on `temporary` holds the real name that
  // unlink and rename need.
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  struct stat existing {};
  ::fchmod(file.get(), ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(file.get()) != 0) return fail(last_error());
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace parlivo
