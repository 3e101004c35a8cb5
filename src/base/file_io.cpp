/*
 * Wraps the POSIX calls for reading and writing whole files and hands errno back as an error code.
 * Both whole-file writers send their bytes through write_all and then close explicitly to catch a
 * late error. The atomic writer fills a sibling temporary file and renames it last; the cleanup
 * function recognises such files by the same suffix length.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace parlivo {
namespace fs = std::filesystem;
namespace {

// mkostemp's template: six characters it replaces with letters and digits.
constexpr size_t TEMPORARY_SUFFIX_LENGTH = 6;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_temporary_name_of(std::string_view name, std::string_view target) {
  // The length test comes first, so the index of the dot lies inside the name. For the target
  // "a.json" a match has 6 + 1 + 6 = 13 characters, as in "a.json.k3Xz9Q".
  if (name.size() != target.size() + 1 + TEMPORARY_SUFFIX_LENGTH || !name.starts_with(target) || name[target.size()] != '.')
    return false;
  return std::ranges::all_of(name.substr(target.size() + 1),
                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> Descriptor::close() {
  // Gives up the number before closing, so the destructor does not close it a second time, even
  // after an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  std::string content;
  struct stat info {};
  // The size only reserves memory; the loop reads until it gets 0 bytes, so a file that grew
  // meanwhile is still read to its end.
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
  std::string temporary = path.string() + "." + std::string(TEMPORARY_SUFFIX_LENGTH, 'X');
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  // The error arrives by value, read from errno before unlink can change it.
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  // mkostemp creates the file with mode 0600, so the mode is set here, before the rename puts it
  // under `path`.
  struct stat existing {};
  ::fchmod(file.get(), ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(file.get()) != 0) return fail(last_error());
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

size_t remove_atomic_write_leftovers(const fs::path& path) {
  const std::string target = path.filename().string();
  size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator entry(path.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
    if (!is_temporary_name_of(entry->path().filename().string(), target)) continue;
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a link with a matching name is left alone.
    if (entry->symlink_status(ignored).type() == fs::file_type::regular && fs::remove(entry->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace parlivo
