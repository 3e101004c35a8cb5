/*
 * Takes a model name to finished files in the models folder. A package id goes to the package
 * path, a catalogue Whisper name to the single-file path, and any other name is refused. Both
 * paths claim the name and a lock first, return early if the model is already there, fetch into a
 * ".part" file whose handlers feed a progress meter, rename it into place and report completion.
 * The claim is held by a local `DownloadSlot`, so every return gives it back. Failures come back
 * as text, and those that pass through `reported` have already gone to the pages as an error
 * event.
 */
#include "engine/downloader.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/text_util.h"
#include "engine/active_downloads.h"
#include "engine/catalog.h"
#include "engine/model_files.h"
#include "net/part_fetch.h"

#include <format>
#include <functional>
#include <optional>
#include <utility>

namespace parlivo::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view REFUSED_NAME_TEXT = "Nome de arquivo de modelo inválido.";

// ---- reports ---------------------------------------------------------------------------------

// Logs the failure and sends it as the download's error event; the text is the command's error.
std::unexpected<std::string> reported(DownloadOutlet& pages, std::string_view name, std::string text) {
  // The report reads the text, so it has to come before the move.
  report_download_error(pages, name, text);
  return std::unexpected(std::move(text));
}

// The client of one download's requests.
std::expected<net::HttpClient, std::string> download_client(DownloadOutlet& pages, std::string_view name,
                                                            const DownloadOptions& options) {
  auto client = net::HttpClient::create({.read_timeout = options.read_timeout});
  if (!client) return reported(pages, name, "Falha ao criar cliente HTTP: " + client.error());
  return client;
}

// ---- one download per name ---------------------------------------------------------------

constexpr std::string_view already_downloading_text = "Este modelo já está sendo baixado.";

// Holds the name in the set of running downloads, and the lock that keeps other processes out,
// for as long as the download lives.
class DownloadSlot {
 public:
  // The constructor does not add the name to the set; `take_download_slot` has done so by then. A
  // slot made for a name that someone else added would remove that entry when it dies.
  DownloadSlot(ModelCaches& caches, std::string name) : caches_(caches), name_(std::move(name)) {}
  // A copy would erase the name while the download it stands for is still running.
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot() {
    // The lock goes before the name. The other way round, a new download in this process could
    // claim the free name and then find the old lock still held.
    lock.reset();
    caches_.downloads.lock()->erase(name_);
  }

  // Empty until the lock is taken; a slot that dies without one still frees its name.
  std::optional<DownloadLock> lock;

 private:
  // Used by the destructor, so the caches must outlive the slot.
  ModelCaches& caches_;
  std::string name_;
};

// `take_lock` locks what the download writes; `failure_prefix` leads its error text.
std::expected<std::unique_ptr<DownloadSlot>, std::string> take_download_slot(
    DownloadOutlet& pages, ModelCaches& caches, const std::string& name,
    const std::function<std::expected<DownloadLock, LockRefusal>()>& take_lock, std::string_view failure_prefix) {
  // `insert` yields false for a name that is already in the set. This return happens before a slot
  // exists, so the refused attempt leaves the running download's entry alone.
  if (!caches.downloads.lock()->insert(name).second) return reported(pages, name, std::string(already_downloading_text));
  // Made before the lock is tried, so that a failed lock frees the name through the destructor.
  auto slot = std::make_unique<DownloadSlot>(caches, name);
  auto locked = take_lock();
  // A busy lock means that another holder is writing the same model, so the user reads the same
  // text as for a second download in this process. Other refusals carry their own error after the
  // prefix.
  if (!locked) {
    return reported(pages, name,
                    locked.error().busy ? std::string(already_downloading_text)
                                        : std::string(failure_prefix) + locked.error().error);
  }
  slot->lock = std::move(*locked);
  return slot;
}

// ---- files ---------------------------------------------------------------------------------

fs::path with_part_suffix(const fs::path& path) {
  // The suffix is appended to the whole name: "a.bin" becomes "a.bin.part". Replacing the
  // extension would give "a.part", which "a.txt" would share.
  fs::path partial = path;
  partial += ".part";
  return partial;
}

// The download address of a catalogue Whisper file; none for any other name, which is how names
// with separators, "..", control characters and the like are kept out of the models folder.
std::optional<std::string> catalogue_address(std::string_view filename) {
  for (const auto& entry : model_catalog()) {
    if (entry.family == Family::Whisper && entry.filename == filename) return entry.download_url;
  }
  return std::nullopt;
}

// ---- single file ---------------------------------------------------------------------------

std::string average_speed_text(std::uint64_t downloaded, DownloadClock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // With no measurable time there is nothing to divide by, so a plain text stands in for the
  // speed.
  if (seconds <= 0) return "Concluído";
  return format_bytes(static_cast<std::uint64_t>(static_cast<double>(downloaded) / seconds)) + "/s";
}

// The progress of one single-file transfer, fed by the fetch's handlers.
struct SingleFileTransfer {
  SingleFileTransfer(DownloadOutlet& outlet, const DownloadOptions& chosen, const std::string& name)
      : pages(outlet), options(chosen) {
    meter.filename = name;
  }

  // Both are references, so the outlet and the options must outlive the transfer.
  DownloadOutlet& pages;
  const DownloadOptions& options;
  SingleFileMeter meter;
  // Set when the body starts; `average_speed` means nothing before that.
  DownloadClock::time_point started;

  // The handlers capture `this`, so the transfer must stay alive and in place until the fetch
  // returns.
  net::PartHandlers handlers() {
    return {
        .on_restart =
            [this](net::Restart why) {
              if (why == net::Restart::RangeRefused) {
                log::downloader().warn("Servidor recusou retomada para {}; reiniciando download do zero.",
                                       meter.filename);
              } else {
                log::downloader().warn("Servidor não suporta retomada para {}; recomeçando do zero.", meter.filename);
              }
            },
        .on_start =
            [this](const net::PartStart& start) {
              if (start.resume_ignored) {
                log::downloader().warn("Servidor não suporta retomada para {}; recomeçando do zero.", meter.filename);
              }
              // Counting starts at the resume offset. Marking it as sent right after keeps the
              // resumed bytes out of the first speed window: resumed at 500 MB with 2 MB fetched
              // since, the window holds 2 MB and not 502.
              meter.downloaded = start.offset;
              meter.total = start.total;
              started = options.clock();
              mark_progress_sent(meter, started);
              pages.download_progress(first_progress_event(meter));
            },
        .on_piece =
            [this](std::string_view piece) {
              // Counted before the check, so that the piece completing the file is seen to reach
              // the total.
              meter.downloaded += piece.size();
              if (auto event = progress_after_piece(meter, options.clock())) {
                pages.download_progress(*event);
                // The clock is read again because handing the record up takes time; that time then
                // does not count towards the next interval or its speed.
                mark_progress_sent(meter, options.clock());
              }
              return true;
            },
    };
  }

  std::string average_speed() const { return average_speed_text(meter.downloaded, options.clock() - started); }
};

// The text of a single-file fetch that did not end with the whole file in its part.
std::optional<std::string> single_file_error(const net::PartResult& fetched) {
  switch (fetched.end) {
    case net::PartEnd::Complete:
    case net::PartEnd::AlreadyWhole:
      return std::nullopt;
    case net::PartEnd::SendFailed:
      return std::format("Falha de conexão ao baixar modelo: {}. Verifique sua internet e tente novamente.",
                         fetched.error);
    case net::PartEnd::BadStatus:
      return std::format("Servidor de modelos retornou erro HTTP {}. Tente novamente em instantes.",
                         net::status_text(fetched.head));
    case net::PartEnd::ResumeRefused:
      return std::string("O servidor recusou a retomada do download. Tente novamente.");
    case net::PartEnd::OpenFailed:
      // `appending` tells whether an existing part was being continued or a new one made.
      return (fetched.appending ? "Falha ao retomar arquivo temporário: " : "Falha ao criar arquivo temporário: ") +
             fetched.os_error.message();
    case net::PartEnd::WriteFailed:
    case net::PartEnd::Stopped:
      return "Erro ao gravar dados no disco: " + fetched.os_error.message();
    case net::PartEnd::BodyFailed:
      return std::format("Download interrompido: {}. O progresso foi salvo; tente novamente para retomar.",
                         fetched.error);
    case net::PartEnd::Incomplete:
      return std::format("Download incompleto ({} de {}). Tente novamente para retomar.", format_bytes(fetched.size),
                         format_bytes(fetched.total));
  }
  // Each `PartEnd` value has to return from the switch. A new value needs its own case here and in
  // `package_file_error`, because reaching this call is undefined behaviour.
  std::unreachable();
}

std::expected<fs::path, std::string> download_single_file(DownloadOutlet& pages, ModelCaches& caches,
                                                          const fs::path& folder, const std::string& name,
                                                          const std::string& url, const DownloadOptions& options) {
  const fs::path destination = folder / name;
  const fs::path partial = with_part_suffix(destination);
  log::downloader().info("Iniciando download do modelo: {} de {}", name, url);

  std::error_code ignored;
  fs::create_directories(folder, ignored);  // a folder that cannot be made fails as its part file
  // The lock is on the partial file, the one the fetch writes. Claiming it before the installed
  // check below means that a download by another holder cannot finish between that check and the
  // fetch.
  auto slot = take_download_slot(pages, caches, name, [&] { return DownloadLock::on_file(partial); },
                                 "Falha ao criar arquivo temporário: ");
  // `take_download_slot` and `download_client` have already reported their failures, so both
  // errors are passed on without a second event.
  if (!slot) return std::unexpected(slot.error());
  auto client = download_client(pages, name, options);
  if (!client) return std::unexpected(client.error());
  // Ends as a normal completion, with the size read from disk and no request sent.
  if (is_model_downloaded(caches, folder, name)) {
    report_download_complete(pages, caches, name, file_size_or_zero(destination), "Já instalado");
    return destination;
  }

  SingleFileTransfer transfer(pages, options, name);
  const net::PartResult fetched = net::fetch_to_part(*client, {.url = url, .part = partial}, transfer.handlers());
  // The partial file is not removed on failure, so a later attempt can resume from it.
  if (auto error = single_file_error(fetched)) return reported(pages, name, std::move(*error));

  auto size = move_download_into_place(partial, destination);
  if (!size) return std::unexpected(size.error());
  std::string speed = "Concluído";
  // Only a fetch that ended as `Complete` has a transfer to time. A part that was already whole
  // keeps the plain text.
  if (fetched.end == net::PartEnd::Complete) {
    speed = transfer.average_speed();
    log::downloader().info("Download concluído com sucesso: {}", destination.string());
  }
  report_download_complete(pages, caches, name, *size, speed);
  return destination;
}

// ---- package -------------------------------------------------------------------------------

// The text of a package file's fetch that did not end with the whole file in its part.
std::optional<std::string> package_file_error(const net::PartResult& fetched) {
  switch (fetched.end) {
    case net::PartEnd::Complete:
    case net::PartEnd::AlreadyWhole:
      return std::nullopt;
    case net::PartEnd::SendFailed:
    case net::PartEnd::BodyFailed:
      return "Falha de conexão ao baixar modelo: " + fetched.error;
    case net::PartEnd::BadStatus:
    case net::PartEnd::ResumeRefused:
      return std::format("O download do modelo falhou ({}).", net::status_text(fetched.head));
    case net::PartEnd::OpenFailed:
    case net::PartEnd::WriteFailed:
    case net::PartEnd::Stopped:
      return "Falha ao gravar o modelo: " + fetched.os_error.message();
    case net::PartEnd::Incomplete:
      return std::string("O download do modelo ficou incompleto.");
  }
  std::unreachable();
}

// Fetches one file of the package and renames it into place. It returns its errors without
// reporting them; `download_package_files` sends the one error event under the package id.
std::expected<void, std::string> fetch_package_file(DownloadOutlet& pages, net::HttpClient& client,
                                                    const PackageFile& file, const fs::path& destination,
                                                    PackageFileMeter& meter, const DownloadOptions& options) {
  const fs::path partial = with_part_suffix(destination);
  const net::PartHandlers handlers{
      .on_restart = {},
      .on_start =
          [&](const net::PartStart& start) {
            // A resumed file counts its earlier bytes at once. Setting `last_emit` here puts the
            // first record at least one interval after the start.
            meter.file_bytes = start.offset;
            meter.last_emit = options.clock();
          },
      .on_piece =
          [&](std::string_view piece) {
            meter.file_bytes += piece.size();
            // No mark follows the hand-up, because the package rule moves `last_emit` itself.
            if (auto event = package_progress_after_piece(meter, options.clock())) pages.download_progress(*event);
            return true;
          },
  };
  // The table holds least sizes, as for presence: a host may serve a slightly larger file.
  const net::PartResult fetched = net::fetch_to_part(
      client,
      {.url = file.file_url, .part = partial, .size_rule = net::SizeRule::AtLeast, .least_size = file.expected_size},
      handlers);
  if (auto error = package_file_error(fetched)) return std::unexpected(std::move(*error));
  std::error_code error;
  // A rename replaces an existing file, so a destination that was too small to count as installed
  // gives way here.
  fs::rename(partial, destination, error);
  if (error) return std::unexpected("Falha ao concluir o modelo: " + error.message());
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> move_download_into_place(const fs::path& partial,
                                                                   const fs::path& destination) {
  std::error_code error;
  // Read before anything is changed: if the partial file is missing, the function ends here and
  // the existing model stays.
  const std::uint64_t size = fs::file_size(partial, error);
  if (error) return std::unexpected("Erro ao verificar o modelo baixado: " + error.message());
  // Only a destination whose size can be read is there to be replaced.
  (void)fs::file_size(destination, error);
  if (!error) {
    // The condition tests `error`, not the result of `remove`, which is also false when there was
    // nothing to remove.
    if (fs::remove(destination, error); error) {
      return std::unexpected("Erro ao substituir modelo existente: " + error.message());
    }
  }
  // Still holds the failed size query when there was no destination.
  error.clear();
  fs::rename(partial, destination, error);
  if (error) return std::unexpected("Erro ao mover modelo concluído: " + error.message());
  return size;
}

std::expected<fs::path, std::string> download_package_files(DownloadOutlet& pages, ModelCaches& caches,
                                                            const fs::path& models_folder,
                                                            const std::string& package_id,
                                                            std::span<const PackageFile> files,
                                                            const DownloadOptions& options) {
  const fs::path folder = models_folder / package_id;
  std::error_code error;
  // The folder comes before the slot because the lock is taken on it.
  fs::create_directories(folder, error);
  if (error) return std::unexpected("Falha ao criar a pasta do modelo: " + error.message());

  auto slot = take_download_slot(pages, caches, package_id, [&] { return DownloadLock::on_folder(folder); },
                                 "Falha ao criar a pasta do modelo: ");
  if (!slot) return std::unexpected(slot.error());

  std::uint64_t package_total = 0;
  // Counts the files already installed too, so the percentage covers the whole package: with sizes
  // 100, 300 and 600 and the first one present, progress starts from 10.
  for (const auto& file : files) package_total += file.expected_size;
  if (parakeet_package_complete(folder)) {
    report_download_complete(pages, caches, package_id, package_total, "Já instalado");
    return folder;
  }
  auto client = download_client(pages, package_id, options);
  if (!client) return std::unexpected(client.error());

  PackageFileMeter meter;
  meter.package_id = package_id;
  meter.package_total = package_total;
  for (const auto& file : files) {
    const fs::path destination = folder / file.file_name;
    // The expected size is a minimum, the same rule the fetch applies. A shorter file is fetched
    // again.
    const bool installed = fs::exists(destination, error) && file_size_or_zero(destination) >= file.expected_size;
    if (!installed) {
      meter.expected_size = file.expected_size;
      // The previous file's bytes are in `completed_bytes` by now, so keeping them here would
      // count them twice.
      meter.file_bytes = 0;
      // The first failure ends the package. Files already renamed into place stay, and the next
      // attempt skips them.
      if (auto fetched = fetch_package_file(pages, *client, file, destination, meter, options); !fetched) {
        report_download_error(pages, package_id, fetched.error());
        return std::unexpected(fetched.error());
      }
    }
    // Adds the expected size, not the size on disk, for skipped and fetched files alike, so the
    // sum ends exactly at `package_total`.
    meter.completed_bytes += file.expected_size;
  }
  report_download_complete(pages, caches, package_id, package_total, "");
  return folder;
}

std::vector<PackageFile> package_files(std::string_view package_id) {
  const ParakeetPackage* package = find_parakeet_package(package_id);
  if (!package) return {};
  // The CTC and TDT packages are folders of one repository; the Fluid package is a repository.
  const ModelHost host = model_host();
  const bool own_repository = package_id == "zivar-adoraz-eri";
  // Both forms end in a slash, so a file name can be appended as it is. File "x.bin" of package
  // "p" ends in "/resolve/main/p/x.bin", or in "/resolve/main/x.bin" when the package has its own
  // repository.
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

std::expected<fs::path, std::string> download_parakeet_package(DownloadOutlet& pages, ModelCaches& caches,
                                                               const fs::path& models_folder,
                                                               const std::string& package_id,
                                                               const DownloadOptions& options) {
  // The callee only views this table through a span, so it has to live until the call returns.
  const auto files = package_files(package_id);
  return download_package_files(pages, caches, models_folder, package_id, files, options);
}

std::expected<fs::path, std::string> download_model_file(DownloadOutlet& pages, ModelCaches& caches,
                                                         const fs::path& models_folder, const std::string& filename,
                                                         const DownloadOptions& options) {
  // The name becomes part of a path only after it has matched a package id or a catalogue entry. A
  // refused name returns before a folder is made or a slot taken, and sends no event.
  if (is_parakeet_package_id(filename)) return download_parakeet_package(pages, caches, models_folder, filename, options);
  const auto address = catalogue_address(filename);
  if (!address) return std::unexpected(std::string(REFUSED_NAME_TEXT));
  return download_single_file(pages, caches, models_folder, filename, *address, options);
}

std::expected<std::string, std::string> download_model(DownloadOutlet& pages, ModelCaches& caches,
                                                       const fs::path& models_folder, const std::string& filename) {
  auto path = download_model_file(pages, caches, models_folder, filename);
  if (!path) return std::unexpected(path.error());
  return lossy_utf8(path->string());
}

}  // namespace parlivo::engine
