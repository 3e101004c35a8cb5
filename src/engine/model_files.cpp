#include "engine/model_files.h"

#include "engine/whisper_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>

namespace parlivo::engine {
namespace fs = std::filesystem;

namespace {

// Not a folder and not a symbolic link.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The size of a regular file, links followed; none for anything else or on failure.
std::optional<uint64_t> regular_file_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

// Reads exactly `size` bytes from the start, retrying interrupted reads.
bool read_head(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

const ParakeetPackage* find_parakeet_package(std::string_view package_id) {
  for (const auto& package : PARAKEET_PACKAGE_FILES)
    if (package.package_id == package_id) return &package;
  return nullptr;
}

bool is_parakeet_package_id(std::string_view name) { return find_parakeet_package(name) != nullptr; }

bool is_parakeet_package_path(const fs::path& path) { return is_parakeet_package_id(path.filename().native()); }

bool cache_entry_fresh(Clock::time_point taken, Clock::time_point now, std::chrono::seconds lifetime) {
  return taken > now || std::chrono::duration_cast<std::chrono::seconds>(now - taken) < lifetime;
}

std::expected<void, std::string> validate_model_path(const fs::path& path) {
  if (is_parakeet_package_path(path)) {
    if (parakeet_package_complete(path)) return {};
    return std::unexpected("O pacote Parakeet está incompleto.");
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("Modelo de voz não encontrado.");
  if (static_cast<uint64_t>(info.st_size) <= MIN_WHISPER_FILE_SIZE)
    return std::unexpected("O arquivo do modelo está incompleto.");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::format("Não foi possível ler o modelo: {}", std::strerror(errno)));
  unsigned char head[4];
  const bool complete = read_head(fd, head, sizeof head);
  ::close(fd);
  if (!complete) return std::unexpected("O arquivo do modelo está incompleto.");
  const uint32_t magic = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
  if (magic != GGML_MAGIC) return std::unexpected("O arquivo não é um modelo Whisper reconhecível.");
  // A file the load's check refuses is no model: a dictation on it would fail after the user spoke.
  if (auto checked = check_whisper_file(path); !checked)
    return std::unexpected(std::format("O arquivo do modelo está danificado: {}.", checked.error()));
  return {};
}

bool parakeet_package_complete(const fs::path& path) {
  const ParakeetPackage* package = find_parakeet_package(path.filename().native());
  if (!package) return false;
  return std::ranges::all_of(package->files, [&](const PackageFileSpec& file) {
    const auto size = regular_file_size(path / file.file_name);
    return size && *size >= file.least_size;
  });
}

bool model_present(const fs::path& path) {
  if (is_parakeet_package_path(path)) return parakeet_package_complete(path);
  return is_plain_file(path);
}

bool is_model_downloaded(ModelCaches& caches, const fs::path& models_folder, std::string_view filename) {
  const fs::path path = models_folder / filename;
  {
    auto cache = caches.presence.lock();
    if (auto found = cache->find(path);
        found != cache->end() && cache_entry_fresh(found->second.first, Clock::now(), PRESENCE_CACHE_LIFETIME))
      return found->second.second;
  }
  bool installed = false;
  if (is_parakeet_package_id(filename)) {
    installed = parakeet_package_complete(path);
  } else {
    const auto size = regular_file_size(path);
    installed = size && *size > MIN_WHISPER_FILE_SIZE;
  }
  caches.presence.lock()->insert_or_assign(path, std::pair{Clock::now(), installed});
  return installed;
}

}  // namespace parlivo::engine
