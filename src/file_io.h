#pragma once
// Whole-file reads and writes, with the system's error code on failure.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace parlivo {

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

}  // namespace parlivo
