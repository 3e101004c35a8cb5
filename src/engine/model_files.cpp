#include "engine/model_files.h"

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/shared_cell.h"
#include "engine/parakeet/external_data.h"
#include "engine/parakeet/tokenizer.h"
#include "engine/parakeet/vocab.h"
#include "engine/whisper_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>
#include <map>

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

// The first file of the table that is missing or shorter than its least size.
std::optional<std::string> missing_package_file(const fs::path& folder, const ParakeetPackage& package) {
  for (const PackageFileSpec& file : package.files) {
    const auto size = regular_file_size(folder / file.file_name);
    if (!size) return std::format("falta {}", file.file_name);
    if (*size < file.least_size) return std::format("{} tem {} bytes, menos que {}", file.file_name, *size, file.least_size);
  }
  return std::nullopt;
}

// The vocabulary and the tokenizer as the loaders read them.
std::expected<void, std::string> check_vocab(const fs::path& file) {
  const auto vocab = parakeet::read_vocab(file);
  if (!vocab) return std::unexpected(vocab.error().message);
  if (vocab->empty()) return std::unexpected("vocabulário vazio");
  return {};
}

std::expected<void, std::string> check_tokenizer(const fs::path& file) {
  const auto text = read_whole_file(file);
  if (!text) return std::unexpected(os_error_text(text.error().value()));
  if (auto tokenizer = parakeet::Tokenizer::load(*text); !tokenizer) return std::unexpected(tokenizer.error());
  return {};
}

std::expected<void, std::string> check_package_file(const fs::path& file) {
  const std::string name = file.filename().native();
  if (name.ends_with(".onnx")) return parakeet::check_model_readable(file);
  if (name == "vocab.txt") return check_vocab(file);
  if (name == "tokenizer.json") return check_tokenizer(file);
  return {};  // weights: any bytes are numbers
}

// What tells a package's files as a check read them: a file replaced or rewritten changes its
// inode, size or modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct PackageCheck {
  std::vector<FileStamp> stamps;
  std::expected<void, PackageFault> outcome;
};

// None when a file of the table cannot be looked at (the check itself then says why).
std::optional<std::vector<FileStamp>> package_stamps(const fs::path& folder, const ParakeetPackage& package) {
  std::vector<FileStamp> stamps;
  for (const PackageFileSpec& file : package.files) {
    struct stat info {};
    if (::stat((folder / file.file_name).c_str(), &info) != 0) return std::nullopt;
    stamps.push_back({info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec});
  }
  return stamps;
}

// The last check of each package folder. Never freed: a check may run on a worker while the
// process ends.
Guarded<std::map<fs::path, PackageCheck>>& package_checks() {
  static auto* checks = new Guarded<std::map<fs::path, PackageCheck>>;
  return *checks;
}

std::expected<void, PackageFault> read_parakeet_package(const fs::path& path, const ParakeetPackage& package) {
  if (auto missing = missing_package_file(path, package))
    return std::unexpected(PackageFault{.incomplete = true, .cause = std::move(*missing)});
  for (const PackageFileSpec& file : package.files) {
    if (auto checked = check_package_file(path / file.file_name); !checked)
      return std::unexpected(PackageFault{.incomplete = false, .cause = std::format("{}: {}", file.file_name, checked.error())});
  }
  return {};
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
    if (auto checked = check_parakeet_package(path); !checked) return std::unexpected(package_fault_text(checked.error()));
    return {};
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

std::expected<void, PackageFault> check_parakeet_package(const fs::path& path) {
  const ParakeetPackage* package = find_parakeet_package(path.filename().native());
  if (!package) return std::unexpected(PackageFault{.incomplete = true, .cause = "não é um pacote Parakeet"});
  // The tray's refresh asks every few seconds, on the main thread: unchanged files are not read
  // again.
  const auto stamps = package_stamps(path, *package);
  if (stamps) {
    auto checks = package_checks().lock();
    if (auto found = checks->find(path); found != checks->end() && found->second.stamps == *stamps) return found->second.outcome;
  }
  auto outcome = read_parakeet_package(path, *package);
  if (stamps) package_checks().lock()->insert_or_assign(path, PackageCheck{*stamps, outcome});
  return outcome;
}

std::string package_fault_text(const PackageFault& fault) {
  if (fault.incomplete) return "O pacote Parakeet está incompleto.";
  return std::format("O pacote Parakeet está danificado: {}.", fault.cause);
}

bool parakeet_package_complete(const fs::path& path) {
  const ParakeetPackage* package = find_parakeet_package(path.filename().native());
  return package && !missing_package_file(path, *package);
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
