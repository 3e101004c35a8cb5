#pragma once
// Whole-file reads and writes, with the system's error code on failure, and the descriptor
// record they use.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace parlivo {

// An open descriptor, closed on every way out unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the error of close() counts, since it may report a failed write.
  std::expected<void, std::error_code> close();

 private:
  int fd_;
};

// The size of a file (links followed); 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

// The whole content of a file (links followed).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Writes every byte to the open descriptor, retrying interrupted and short writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Creates or truncates the file and writes `bytes`; a failure may leave a part of them.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a fresh temporary file beside `path`, flushes it to disk and renames it over
// `path`: a reader sees the old content or the new one, never a mix, and a failed write leaves
// the old file as it was. The file keeps the permissions of the one it replaces (0644 when new).
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that writes of `path` through `write_file_atomically` left when
// their process was killed: regular files named as `path` plus "." and six letters or digits.
// Only safe while no other process writes `path`. Returns how many were removed.
size_t remove_atomic_write_leftovers(const std::filesystem::path& path);

}  // namespace parlivo
