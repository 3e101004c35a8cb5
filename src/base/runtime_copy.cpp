/*
 * Puts a library image held in memory on disk as a file, unless the copy already there matches it.
 * An install first compares the file's length and its stamp with the image, then writes the bytes
 * to a partial file, moves that over the target and writes the stamp last. Each failing step ends
 * the install with a finished Portuguese error text for the user.
 */
#include "base/runtime_copy.h"

#include "base/file_io.h"
#include "base/known_folders.h"
#include "base/os_error.h"
#include "base/text_util.h"

#include <glib.h>

#include <format>
#include <system_error>

namespace parlivo {
namespace fs = std::filesystem;
namespace {

std::string_view as_text(std::span<const std::byte> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The stamp vouches for the contents: the library's own bytes are not hashed again. A missing
// file, another length or an unreadable stamp all count as stale.
bool copy_is_current(const fs::path& library, const fs::path& stamp, const LibraryImage& image) {
  std::error_code error;
  if (!fs::is_regular_file(library, error)) return false;
  const auto size = fs::file_size(library, error);
  if (error || size != image.bytes.size()) return false;
  const auto text = read_whole_file(stamp);
  return text && trim_whitespace(*text) == stamp_text(image);
}

}  // namespace

// An image of 1024 bytes with checksum 0xab gives "<version>:1024:000000ab", so a new program
// version alone makes an installed copy stale.
std::string stamp_text(const LibraryImage& image) { return std::format("{}:{}:{:08x}", PARLIVO_VERSION, image.bytes.size(), image.checksum); }

uint32_t image_checksum(std::span<const std::byte> bytes) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // The digest is hex text, and its first 8 digits fill exactly 32 bits: the bytes "abc" hash to
  // "ba7816bf...", which gives 0xba7816bf.
  const auto first = static_cast<uint32_t>(std::stoul(std::string(digest, 8), nullptr, 16));
  g_free(digest);
  return first;
}

// Only builds the path. Neither branch creates the folder, which install_runtime_copy needs in
// place.
std::expected<fs::path, std::string> runtime_folder(std::string_view subject) {
  if (auto local = local_app_data_dir()) return *local / "Parlivo" / "runtime";
  // Asked only when needed: TMPDIR may name a folder that does not exist.
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::unexpected(std::format("Pasta temporária indisponível para o {}: {}", subject, os_error_text(error.value())));
  return temp / "Parlivo" / "runtime";
}

std::expected<InstalledCopy, std::string> install_runtime_copy(const fs::path& folder, const RuntimeLibrary& library,
                                                              const LibraryImage& image) {
  const fs::path target = folder / library.file_name;
  const fs::path stamp = folder / library.stamp_name;
  if (copy_is_current(target, stamp, image)) return InstalledCopy{.path = target};

  const fs::path partial = folder / (std::string(library.file_name) + ".partial");
  if (auto written = write_whole_file(partial, as_text(image.bytes)); !written)
    return std::unexpected(
        std::format("Não foi possível gravar {} ({}): {}", library.shown_name, partial.string(), os_error_text(written.error().value())));

  std::error_code error;
  // Both names lie in one folder, so the rename swaps the file in one step and a half-written
  // library does not appear under the final name.
  fs::rename(partial, target, error);
  if (error) {
    // When the rename is refused, the bytes are copied over the target instead, and only a failure
    // of that copy is reported.
    error.clear();
    fs::copy_file(partial, target, fs::copy_options::overwrite_existing, error);
    if (error)
      return std::unexpected(
          std::format("Não foi possível instalar {} em {}: {}", library.shown_name, target.string(), os_error_text(error.value())));
    fs::remove(partial, error);
  }

  // Written after the library, so that a new stamp does not stand beside bytes that are not in
  // place yet.
  if (auto written = write_file_atomically(stamp, stamp_text(image)); !written)
    return std::unexpected(std::format("Não foi possível gravar o selo do {} ({}): {}", library.subject, stamp.string(),
                                       os_error_text(written.error().value())));
  return InstalledCopy{.path = target, .written = true};
}

}  // namespace parlivo
