#include "engine/downloader.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/text_util.h"
#include "engine/active_downloads.h"
#include "engine/catalog.h"
#include "engine/http_fetch.h"
#include "engine/model_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <format>
#include <functional>
#include <limits>
#include <utility>
#include <unistd.h>

namespace parlivo::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view REFUSED_NAME_TEXT = "Nome de arquivo de modelo inválido.";

// ---- one download per name ---------------------------------------------------------------

constexpr std::string_view already_downloading_text = "Este modelo já está sendo baixado.";

// Holds the name in the set of running downloads, and the lock that keeps other processes out,
// for as long as the download lives.
class DownloadSlot {
 public:
  DownloadSlot(ModelCaches& caches, std::string name) : caches_(caches), name_(std::move(name)) {}
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot() {
    lock.reset();
    caches_.downloads.lock()->erase(name_);
  }

  std::optional<DownloadLock> lock;

 private:
  ModelCaches& caches_;
  std::string name_;
};

// `take_lock` locks what the download writes; `failure_prefix` leads its error text.
std::expected<std::unique_ptr<DownloadSlot>, std::string> take_download_slot(
    const platform::AppHandle& app, ModelCaches& caches, const std::string& name,
    const std::function<std::expected<DownloadLock, LockRefusal>()>& take_lock, std::string_view failure_prefix) {
  auto refuse = [&](std::string text) -> std::expected<std::unique_ptr<DownloadSlot>, std::string> {
    report_download_error(app, name, text);
    return std::unexpected(std::move(text));
  };
  if (!caches.downloads.lock()->insert(name).second) return refuse(std::string(already_downloading_text));
  auto slot = std::make_unique<DownloadSlot>(caches, name);
  auto locked = take_lock();
  if (!locked) {
    return refuse(locked.error().busy ? std::string(already_downloading_text)
                                      : std::string(failure_prefix) + locked.error().error);
  }
  slot->lock = std::move(*locked);
  return slot;
}

// ---- reports that pass a value through or turn its failure into an error event -------------

template <class T>
std::expected<T, std::string> report_failure(const platform::AppHandle& app, std::string_view name,
                                             std::string_view prefix, std::expected<T, std::string> result) {
  if (result) return result;
  std::string text = std::string(prefix) + result.error();
  report_download_error(app, name, text);
  return std::unexpected(std::move(text));
}

template <class T>
std::expected<T, std::string> report_client_build_error(const platform::AppHandle& app, std::string_view name,
                                                        std::expected<T, std::string> result) {
  return report_failure(app, name, "Falha ao criar cliente HTTP: ", std::move(result));
}
template <class T>
std::expected<T, std::string> report_part_create_error(const platform::AppHandle& app, std::string_view name,
                                                       std::expected<T, std::string> result) {
  return report_failure(app, name, "Falha ao criar arquivo temporário: ", std::move(result));
}
template <class T>
std::expected<T, std::string> report_part_resume_error(const platform::AppHandle& app, std::string_view name,
                                                       std::expected<T, std::string> result) {
  return report_failure(app, name, "Falha ao retomar arquivo temporário: ", std::move(result));
}

// ---- files ---------------------------------------------------------------------------------

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void empty_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::resize_file(path, 0, ignored);
}

fs::path with_part_suffix(const fs::path& path) {
  fs::path partial = path;
  partial += ".part";
  return partial;
}

// The partial file being written: every piece goes straight to the file, unbuffered.
class PartFile {
 public:
  static std::expected<PartFile, std::string> open_for_append(const fs::path& path) {
    return open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  static std::expected<PartFile, std::string> create_empty(const fs::path& path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  }
  PartFile(PartFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PartFile& operator=(PartFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~PartFile() { close(); }

  std::expected<void, std::string> write_all(std::string_view piece) {
    if (auto written = parlivo::write_all(fd_, piece); !written) return std::unexpected(written.error().message());
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  explicit PartFile(int fd) : fd_(fd) {}
  static std::expected<PartFile, std::string> open(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return PartFile(fd);
  }
  int fd_ = -1;
};

// The open partial file of one request, with the first write failure.
struct PartSink {
  std::optional<PartFile> file;
  std::string write_error;

  bool write(std::string_view piece) {
    auto written = file->write_all(piece);
    if (!written) write_error = written.error();
    return written.has_value();
  }
  void close() {
    if (file) file->close();
  }
};

// ---- what a response says about the bytes it carries -----------------------------------------

// Visible ASCII and tab only; anything else makes the header count as absent.
bool is_plain_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

// "bytes <first>-<last>/<total or *>".
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!is_plain_header_text(value) || !value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_decimal(value.substr(0, dash));
  const auto last = parse_decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  // The size of the file and of the part are last + 1 and last - first + 1: they must fit.
  if (*last == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  const std::string_view total_text = value.substr(slash + 1);
  ContentRange range{.first = *first, .last = *last, .total = std::nullopt};
  if (total_text != "*") {
    range.total = parse_decimal(total_text);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// A partial answer is used only when it starts exactly where the file stands and runs to the
// end of the file, with a length that agrees; anything else would splice foreign bytes in.
// The result is the size of the whole file.
std::optional<std::uint64_t> checked_partial_answer(const ResponseHead& head, std::uint64_t offset) {
  if (!head.content_range) return std::nullopt;
  const auto range = parse_content_range(*head.content_range);
  if (!range || range->first != offset) return std::nullopt;
  if (range->total && *range->total != range->last + 1) return std::nullopt;
  if (head.content_length && *head.content_length != range->last - range->first + 1) return std::nullopt;
  return range->last + 1;
}

std::optional<std::uint64_t> refused_range_total(const ResponseHead& head) {
  if (!head.content_range || !is_plain_header_text(*head.content_range)) return std::nullopt;
  return parse_content_range_total(*head.content_range);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The download address of a catalogue Whisper file; none for any other name, which is how names
// with separators, "..", control characters and the like are kept out of the models folder.
std::optional<std::string> catalogue_address(std::string_view filename) {
  for (const auto& entry : model_catalog()) {
    if (entry.family == "Whisper" && entry.filename == filename) return entry.download_url;
  }
  return std::nullopt;
}

// ---- single file ---------------------------------------------------------------------------

std::string average_speed_text(std::uint64_t downloaded, DownloadClock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0) return "Concluído";
  return format_bytes(static_cast<std::uint64_t>(static_cast<double>(downloaded) / seconds)) + "/s";
}

// How one request of a single-file download ended, as decided from its head.
enum class AttemptStep { Streaming, StartOver, AlreadyWhole, Failed };

struct SingleAttempt {
  AttemptStep step = AttemptStep::Failed;
  std::string error;  // for `Failed`: the text to report
  bool reported = false;
  PartSink part;
};

std::expected<fs::path, std::string> download_single_file(const platform::AppHandle& app, ModelCaches& caches,
                                                          const fs::path& folder, const std::string& name,
                                                          const std::string& url, const DownloadOptions& options) {
  const fs::path destination = folder / name;
  const fs::path partial = with_part_suffix(destination);
  log::downloader().info("Iniciando download do modelo: {} de {}", name, url);

  std::error_code ignored;
  fs::create_directories(folder, ignored);  // a folder that cannot be made fails as its part file
  auto slot = take_download_slot(app, caches, name, [&] { return DownloadLock::on_file(partial); },
                                 "Falha ao criar arquivo temporário: ");
  if (!slot) return std::unexpected(slot.error());
  auto client = report_client_build_error(app, name, HttpClient::create({.read_timeout = options.read_timeout}));
  if (!client) return std::unexpected(client.error());

  if (is_model_downloaded(caches, folder, name)) {
    report_download_complete(app, caches, name, size_or_zero(destination), "Já instalado");
    return destination;
  }

  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    report_download_error(app, name, text);
    return std::unexpected(std::move(text));
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::uint64_t offset = size_or_zero(partial);
    SingleAttempt state;
    SingleFileMeter meter;
    meter.filename = name;
    DownloadClock::time_point started;

    auto on_head = [&](const ResponseHead& head) {
      if (head.status == 416) {
        const auto total = refused_range_total(head);
        // Only a partial file of exactly the model's size is the model.
        if (total && *total > 0 && offset == *total) {
          state.step = AttemptStep::AlreadyWhole;
        } else if (attempt == 1) {
          log::downloader().warn("Servidor recusou retomada para {}; reiniciando download do zero.", name);
          state.step = AttemptStep::StartOver;
        } else {
          state.error = "O servidor recusou a retomada do download. Tente novamente.";
        }
        return HeadVerdict::Stop;
      }
      if (!is_success(head.status)) {
        state.error = std::format("Servidor de modelos retornou erro HTTP {}. Tente novamente em instantes.",
                                  status_text(head));
        return HeadVerdict::Stop;
      }
      std::expected<PartFile, std::string> opened = std::unexpected(std::string());
      if (head.status == 206 && offset > 0) {
        const auto whole = checked_partial_answer(head, offset);
        if (!whole) {
          if (attempt == 1) {
            log::downloader().warn("Servidor não suporta retomada para {}; recomeçando do zero.", name);
            state.step = AttemptStep::StartOver;
          } else {
            state.error = "O servidor recusou a retomada do download. Tente novamente.";
          }
          return HeadVerdict::Stop;
        }
        meter.downloaded = offset;
        meter.total = *whole;
        opened = report_part_resume_error(app, name, PartFile::open_for_append(partial));
      } else {
        // A partial answer to a request for the whole file must still be the whole file.
        const auto whole = head.status == 206 ? checked_partial_answer(head, 0) : head.content_length;
        if (head.status == 206 && !whole) {
          state.error = std::format("Servidor de modelos retornou erro HTTP {}. Tente novamente em instantes.",
                                    status_text(head));
          return HeadVerdict::Stop;
        }
        if (offset > 0) log::downloader().warn("Servidor não suporta retomada para {}; recomeçando do zero.", name);
        meter.downloaded = 0;
        meter.total = whole.value_or(0);
        opened = report_part_create_error(app, name, PartFile::create_empty(partial));
      }
      if (!opened) {
        state.error = opened.error();
        state.reported = true;
        return HeadVerdict::Stop;
      }
      state.part.file = std::move(*opened);
      state.step = AttemptStep::Streaming;
      started = options.clock();
      mark_progress_sent(meter, started);
      emit_download_progress(app, first_progress_event(meter));
      return HeadVerdict::ReadBody;
    };

    auto on_piece = [&](std::string_view piece) {
      if (!state.part.write(piece)) return false;
      meter.downloaded += piece.size();
      if (auto event = progress_after_piece(meter, options.clock())) {
        emit_download_progress(app, *event);
        mark_progress_sent(meter, options.clock());
      }
      return true;
    };

    const FetchResult result = client->get(url, offset, {.on_head = on_head, .on_piece = on_piece});
    state.part.close();

    if (result.end == FetchEnd::SendFailed) {
      return fail(std::format("Falha de conexão ao baixar modelo: {}. Verifique sua internet e tente novamente.",
                              result.error));
    }
    if (state.step == AttemptStep::StartOver) {
      // Emptied, not removed: the lock is on this file.
      empty_file_quietly(partial);
      continue;
    }
    if (state.step == AttemptStep::AlreadyWhole) {
      auto size = move_download_into_place(partial, destination);
      if (!size) return std::unexpected(size.error());
      report_download_complete(app, caches, name, *size, "Concluído");
      return destination;
    }
    if (state.step == AttemptStep::Failed) {
      if (state.reported) return std::unexpected(state.error);
      return fail(state.error);
    }
    if (!state.part.write_error.empty()) return fail("Erro ao gravar dados no disco: " + state.part.write_error);
    if (result.end != FetchEnd::Complete) {
      return fail(std::format("Download interrompido: {}. O progresso foi salvo; tente novamente para retomar.",
                              result.error));
    }
    if (meter.total > 0 && meter.downloaded != meter.total) {
      return fail(std::format("Download incompleto ({} de {}). Tente novamente para retomar.",
                              format_bytes(meter.downloaded), format_bytes(meter.total)));
    }
    auto size = move_download_into_place(partial, destination);
    if (!size) return std::unexpected(size.error());
    const std::string speed = average_speed_text(meter.downloaded, options.clock() - started);
    log::downloader().info("Download concluído com sucesso: {}", destination.string());
    report_download_complete(app, caches, name, *size, speed);
    return destination;
  }
  std::unreachable();  // the second attempt never starts over
}

// ---- package -------------------------------------------------------------------------------

// The end of one package file's request, as decided from its head.
enum class FileStep { Streaming, StartOver, Failed };

struct FileAttempt {
  FileStep step = FileStep::Failed;
  std::string error;
  PartSink part;
};

std::expected<void, std::string> fetch_package_file(const platform::AppHandle& app, HttpClient& client,
                                                    const PackageFile& file, const fs::path& destination,
                                                    PackageFileMeter& meter, const DownloadOptions& options) {
  const fs::path partial = with_part_suffix(destination);
  std::uint64_t offset = size_or_zero(partial);
  if (offset > file.expected_size) {
    remove_file_quietly(partial);
    offset = 0;
  }

  for (int request = 1; request <= 2; ++request) {
    FileAttempt state;
    auto on_head = [&](const ResponseHead& head) {
      const bool refused = head.status == 416 ||
                           (head.status == 206 && offset > 0 && !checked_partial_answer(head, offset));
      if (refused && request == 1) {
        state.step = FileStep::StartOver;
        return HeadVerdict::Stop;
      }
      if (!is_success(head.status) || (head.status == 206 && !checked_partial_answer(head, offset))) {
        state.error = std::format("O download do modelo falhou ({}).", status_text(head));
        return HeadVerdict::Stop;
      }
      const bool resumes = head.status == 206 && offset > 0;
      if (!resumes) offset = 0;
      auto opened = resumes ? PartFile::open_for_append(partial) : PartFile::create_empty(partial);
      if (!opened) {
        state.error = "Falha ao gravar o modelo: " + opened.error();
        return HeadVerdict::Stop;
      }
      state.part.file = std::move(*opened);
      state.step = FileStep::Streaming;
      meter.file_bytes = offset;
      meter.last_emit = options.clock();
      return HeadVerdict::ReadBody;
    };
    auto on_piece = [&](std::string_view piece) {
      if (!state.part.write(piece)) return false;
      meter.file_bytes += piece.size();
      if (auto event = package_progress_after_piece(meter, options.clock())) emit_download_progress(app, *event);
      return true;
    };

    const FetchResult result = client.get(file.file_url, offset, {.on_head = on_head, .on_piece = on_piece});
    state.part.close();

    if (result.end == FetchEnd::SendFailed) {
      return std::unexpected("Falha de conexão ao baixar modelo: " + result.error);
    }
    if (state.step == FileStep::StartOver) {
      remove_file_quietly(partial);
      offset = 0;
      continue;
    }
    if (state.step == FileStep::Failed) return std::unexpected(state.error);
    if (!state.part.write_error.empty()) return std::unexpected("Falha ao gravar o modelo: " + state.part.write_error);
    if (result.end != FetchEnd::Complete) return std::unexpected("Falha de conexão ao baixar modelo: " + result.error);

    const std::uint64_t size = size_or_zero(partial);
    // The table holds least sizes, as for presence: a host may serve a slightly larger file.
    if (size < file.expected_size) return std::unexpected(std::string("O download do modelo ficou incompleto."));
    std::error_code error;
    fs::rename(partial, destination, error);
    if (error) return std::unexpected("Falha ao concluir o modelo: " + error.message());
    return {};
  }
  std::unreachable();  // the second request never starts over
}

}  // namespace

std::optional<std::uint64_t> parse_content_range_total(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value.substr(slash + 1);
  const auto first = total.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  total = total.substr(first, total.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (total.starts_with('+')) total.remove_prefix(1);
  return parse_decimal(total);
}

std::expected<std::uint64_t, std::string> move_download_into_place(const fs::path& partial,
                                                                   const fs::path& destination) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(partial, error);
  if (error) return std::unexpected("Erro ao verificar o modelo baixado: " + error.message());
  // Only a destination whose size can be read is there to be replaced.
  (void)fs::file_size(destination, error);
  if (!error) {
    if (fs::remove(destination, error); error) {
      return std::unexpected("Erro ao substituir modelo existente: " + error.message());
    }
  }
  error.clear();
  fs::rename(partial, destination, error);
  if (error) return std::unexpected("Erro ao mover modelo concluído: " + error.message());
  return size;
}

std::expected<fs::path, std::string> download_package_files(const platform::AppHandle& app, ModelCaches& caches,
                                                            const fs::path& models_folder,
                                                            const std::string& package_id,
                                                            std::span<const PackageFile> files,
                                                            const DownloadOptions& options) {
  const fs::path folder = models_folder / package_id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("Falha ao criar a pasta do modelo: " + error.message());

  auto slot = take_download_slot(app, caches, package_id, [&] { return DownloadLock::on_folder(folder); },
                                 "Falha ao criar a pasta do modelo: ");
  if (!slot) return std::unexpected(slot.error());

  std::uint64_t package_total = 0;
  for (const auto& file : files) package_total += file.expected_size;
  if (parakeet_package_complete(folder)) {
    report_download_complete(app, caches, package_id, package_total, "Já instalado");
    return folder;
  }
  auto client = report_client_build_error(app, package_id, HttpClient::create({.read_timeout = options.read_timeout}));
  if (!client) return std::unexpected(client.error());

  PackageFileMeter meter;
  meter.package_id = package_id;
  meter.package_total = package_total;
  for (const auto& file : files) {
    const fs::path destination = folder / file.file_name;
    const bool installed = fs::exists(destination, error) && size_or_zero(destination) >= file.expected_size;
    if (!installed) {
      meter.expected_size = file.expected_size;
      meter.file_bytes = 0;
      if (auto fetched = fetch_package_file(app, *client, file, destination, meter, options); !fetched) {
        report_download_error(app, package_id, fetched.error());
        return std::unexpected(fetched.error());
      }
    }
    meter.completed_bytes += file.expected_size;
  }
  report_download_complete(app, caches, package_id, package_total, "");
  return folder;
}

std::vector<PackageFile> package_files(std::string_view package_id) {
  const ParakeetPackage* package = find_parakeet_package(package_id);
  if (!package) return {};
  // The CTC and TDT packages are folders of one repository; the Fluid package is a repository.
  const ModelHost host = model_host();
  const bool own_repository = package_id == "zivar-adoraz-eri";
  const std::string base = own_repository
                               ? repository_url(host, host.fluid_repo) + "/resolve/main/"
                               : repository_url(host, host.parakeet_repo) + "/resolve/main/" + std::string(package_id) + "/";
  std::vector<PackageFile> files;
  for (const auto& spec : package->files) {
    files.push_back({.file_name = std::string(spec.file_name), .file_url = base + std::string(spec.file_name),
                     .expected_size = spec.least_size});
  }
  return files;
}

std::expected<fs::path, std::string> download_parakeet_package(const platform::AppHandle& app, ModelCaches& caches,
                                                               const fs::path& models_folder,
                                                               const std::string& package_id,
                                                               const DownloadOptions& options) {
  const auto files = package_files(package_id);
  return download_package_files(app, caches, models_folder, package_id, files, options);
}

std::expected<fs::path, std::string> download_model_file(const platform::AppHandle& app, ModelCaches& caches,
                                                         const fs::path& models_folder,
                                                         const std::string& url, const std::string& filename,
                                                         const DownloadOptions& options) {
  if (is_parakeet_package_id(filename)) return download_parakeet_package(app, caches, models_folder, filename, options);
  const auto address = catalogue_address(filename);
  if (!address) return std::unexpected(std::string(REFUSED_NAME_TEXT));
  if (url != *address) log::downloader().debug("endereço pedido pela página ignorado: {}", url);
  return download_single_file(app, caches, models_folder, filename, *address, options);
}

std::expected<std::string, std::string> download_model(const platform::AppHandle& app, ModelCaches& caches,
                                                       const fs::path& models_folder, const std::string& url,
                                                       const std::string& filename) {
  auto path = download_model_file(app, caches, models_folder, url, filename);
  if (!path) return std::unexpected(path.error());
  return lossy_utf8(path->string());
}

}  // namespace parlivo::engine
