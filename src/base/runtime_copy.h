#pragma once
// Libraries the executable carries in its read-only data and installs per user, so that the
// updater, which replaces only the executable, brings them along. Each is written to a folder
// beside a stamp of the version, length and checksum it was written from, only when the copy
// there is missing or stale, through a ".partial" file and a rename.
//
//   const LibraryImage image = embedded_image();
//   auto installed = install_runtime_copy(*runtime_folder("OpenBLAS"), OPENBLAS, image);
//   if (installed) dlopen(installed->path.c_str(), RTLD_NOW);   // else: the user's error text
//
// Threads: any thread; installs of one library into one folder must not run at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace parlivo {

struct LibraryImage {
  std::span<const std::byte> bytes;
  // The first 32 bits of the bytes' SHA-256, as 8 hex digits read as a number.
  uint32_t checksum;
};

// A library as it is installed, and as the user's texts name it.
struct RuntimeLibrary {
  std::string_view file_name;   // "libopenblas.so.0"; its partial file adds ".partial"
  std::string_view stamp_name;  // "libopenblas.stamp"
  std::string_view shown_name;  // "libopenblas.dll": the file in the error texts
  std::string_view subject;     // "OpenBLAS": the library in the error texts
};

struct InstalledCopy {
  std::filesystem::path path;
  // False when the copy in place was current and left alone.
  bool written = false;
};

// "<program version>:<byte length>:<checksum as 8 lower-case hex digits>": what an installed
// copy must carry.
std::string stamp_text(const LibraryImage& image);

// The first 32 bits of the SHA-256 of `bytes`, for images whose checksum is not fixed at build time.
uint32_t image_checksum(std::span<const std::byte> bytes);

// "Parlivo/runtime" in the local application data folder, or in the temporary folder when no
// data folder is known; the user's error text, naming `subject`, when neither is.
std::expected<std::filesystem::path, std::string> runtime_folder(std::string_view subject);

// Makes `folder` (which must exist) hold a current copy of `image` with its stamp.
std::expected<InstalledCopy, std::string> install_runtime_copy(const std::filesystem::path& folder, const RuntimeLibrary& library,
                                                              const LibraryImage& image);

}  // namespace parlivo
