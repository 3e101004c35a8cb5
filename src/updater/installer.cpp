#include "base/file_io.h"
#include "base/log.h"
#include "base/os_error.h"
#include "updater/apply_script.h"
#include "updater/program_probe.h"
#include "updater/spawn_program.h"
#include "base/http_status.h"
#include "net/part_fetch.h"
#include "updater/update_http.h"
#include "updater/update_turn.h"
#include "updater/updater.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <format>
#include <memory>
#include <system_error>
#include <utility>

namespace parlivo::updater {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view INSTALLER_PREFIX = "parlivo-update-";
constexpr std::string_view SCRIPT_NAME = "parlivo-apply-update.sh";
// The program with its embedded libraries is some tens of megabytes; more is no installer.
constexpr uint64_t MAX_INSTALLER_BYTES = 1ull << 30;

// The private folder of one attempt: removed with its contents unless the script took it over.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::string> create() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return std::unexpected("Pasta de download: " + os_error_text(error.value()));
    std::string pattern = (temp / (std::string(INSTALLER_PREFIX) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return std::unexpected("Pasta de download: " + os_error_text(errno));
    return WorkFolder(pattern);
  }
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void hand_over() { path_.clear(); }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return g_ascii_isxdigit(c); });
}

std::string lower_hex(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower;
}

std::expected<InstallTarget, std::string> running_program() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Caminho do executável: " + os_error_text(error.value()));
  return InstallTarget{.executable = std::move(executable), .pid = getpid()};
}

struct Download {
  WorkFolder folder;
  fs::path file;
};

std::string replace_error(const fs::path& folder, int code) {
  if (code == EACCES || code == EPERM || code == EROFS)
    return std::format("Sem permissão para substituir o Parlivo em {}.", folder.string());
  return std::format("Não foi possível substituir o Parlivo em {}: {}", folder.string(), os_error_text(code));
}

// The name of a new file beside the program, hidden and unique: `<folder>/.<name>.update-XXXXXX`.
std::string staged_pattern(const fs::path& executable) {
  return (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX")).string();
}

// Whether the script will be able to rename a new file over the program once this process has
// ended: a file can be made in the program's folder, and a sticky folder lets this user replace
// the program. Answered before anything is downloaded, so that a refusal costs nothing.
std::expected<void, std::string> check_replaceable(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::string probe = staged_pattern(executable);
  const int fd = mkstemp(probe.data());
  if (fd < 0) return std::unexpected(replace_error(folder, errno));
  close(fd);
  unlink(probe.c_str());
  struct stat folder_info{};
  struct stat program_info{};
  if (stat(folder.c_str(), &folder_info) != 0 || stat(executable.c_str(), &program_info) != 0)
    return std::unexpected(replace_error(folder, errno));
  const uid_t user = geteuid();
  if ((folder_info.st_mode & S_ISVTX) != 0 && user != 0 && user != folder_info.st_uid && user != program_info.st_uid)
    return std::unexpected(replace_error(folder, EPERM));
  return {};
}

// Copies the download beside the program, executable and on disk, so that all the script has
// left to do is one rename on the same file system. A full disk shows here, while the program
// still runs.
std::expected<fs::path, std::string> stage_beside(const fs::path& executable, const fs::path& download) {
  const fs::path folder = executable.parent_path();
  std::string staged = staged_pattern(executable);
  const int fd = mkstemp(staged.data());
  if (fd < 0) return std::unexpected(replace_error(folder, errno));
  std::error_code error;
  fs::copy_file(download, staged, fs::copy_options::overwrite_existing, error);
  if (!error && (fchmod(fd, 0755) != 0 || fsync(fd) != 0)) error = std::error_code(errno, std::system_category());
  close(fd);
  if (error) {
    unlink(staged.c_str());
    return std::unexpected(replace_error(folder, error.value()));
  }
  return fs::path(staged);
}

// What the user reads of a download that failed on the network; the cause goes to the log.
constexpr std::string_view NO_DOWNLOAD_TEXT =
    "Não foi possível baixar a atualização. Confira a conexão e tente de novo.";
constexpr std::string_view CUT_DOWNLOAD_TEXT = "O download da atualização foi interrompido. Tente de novo.";

std::unexpected<std::string> cut_download(std::string_view cause) {
  log::updater().warn("Gravar arquivo: {}", cause);
  return std::unexpected(std::string(CUT_DOWNLOAD_TEXT));
}

// Whether the fetch left the whole installer in its file; `failure` is the text of ours that
// stopped it.
std::expected<void, std::string> fetched_whole(const net::PartResult& fetched, std::string_view failure) {
  switch (fetched.end) {
    case net::PartEnd::Complete:
    case net::PartEnd::AlreadyWhole:
      return {};
    case net::PartEnd::SendFailed:
      log::updater().warn("Download falhou: {}", fetched.error);
      return std::unexpected(std::string(NO_DOWNLOAD_TEXT));
    case net::PartEnd::BadStatus:
    case net::PartEnd::ResumeRefused:
      return std::unexpected("Download HTTP " + status_with_reason(fetched.head.status));
    case net::PartEnd::OpenFailed:
      return std::unexpected("Criar arquivo: " + os_error_text(fetched.os_error.value()));
    case net::PartEnd::WriteFailed:
      return std::unexpected("Gravar arquivo: " + os_error_text(fetched.os_error.value()));
    case net::PartEnd::Stopped:
      return std::unexpected(std::string(failure));
    case net::PartEnd::BodyFailed:
      return cut_download(fetched.error);
    case net::PartEnd::Incomplete:
      return cut_download(std::format("a transferência parou em {} de {} bytes", fetched.size, fetched.total));
  }
  std::unreachable();
}

// Streams the installer into a new file of a private folder, hashing it on the way.
std::expected<Download, std::string> download_installer(const UpdaterSettings& settings, const std::string& url,
                                                         const std::string& file_name, std::string_view sha256) {
  auto client = build_update_http_client(settings.time_limit);
  if (!client) return std::unexpected(client.error());
  auto folder = WorkFolder::create();
  if (!folder) return std::unexpected(folder.error());

  const fs::path file = folder->path() / (std::string(INSTALLER_PREFIX) + file_name);
  std::string failure;  // a text of ours that ended the transfer
  uint64_t received = 0;
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> digest(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
  const net::PartHandlers handlers{
      .on_restart = {},
      .on_start = {},
      .on_piece =
          [&](std::string_view piece) {
            if (received + piece.size() > MAX_INSTALLER_BYTES) {
              failure = std::format("Gravar arquivo: o instalador passa de {} bytes", MAX_INSTALLER_BYTES);
              return false;
            }
            g_checksum_update(digest.get(), reinterpret_cast<const guchar*>(piece.data()),
                              static_cast<gssize>(piece.size()));
            received += piece.size();
            return true;
          },
  };
  const net::PartResult fetched =
      net::fetch_to_part(*client, {.url = url, .part = file, .keeping = net::PartKeeping::Fresh}, handlers);
  if (auto whole = fetched_whole(fetched, failure); !whole) return std::unexpected(whole.error());
  if (received == 0) return std::unexpected(std::string("O instalador baixado está vazio."));
  if (g_checksum_get_string(digest.get()) != lower_hex(sha256))
    return std::unexpected(std::string("O instalador baixado não confere com o SHA-256 da release."));
  return Download{.folder = std::move(*folder), .file = file};
}

// Starts the script in a session of its own, so that it outlives this process.
std::expected<void, std::string> start_apply_script(const fs::path& script, const InstallTarget& target,
                                                    const fs::path& staged, const UpdaterSettings& settings) {
  auto started = spawn_program({.argv = {"/bin/sh", script.string(), target.executable.string(), staged.string(),
                                         std::to_string(target.pid), settings.failure_report.string(),
                                         std::to_string(settings.start_limit.count())},
                                .new_session = true});
  if (!started) return std::unexpected("Agendar substituição: " + os_error_text(started.error()));
  return {};
}

}  // namespace

std::expected<UpdateStatus, std::string> download_and_install_update(const platform::AppHandle& app,
                                                                     UpdateOutlet& pages,
                                                                     const UpdaterSettings& settings) {
  HeldTurn turn(settings.turn);
  if (!turn.acquired()) return std::unexpected(std::string(UPDATE_ALREADY_RUNNING));
  return install_in_turn(app, pages, settings, turn);
}

// Held from the first step; the turn is kept once the script owns the files.
std::expected<UpdateStatus, std::string> install_in_turn(const platform::AppHandle& app, UpdateOutlet& pages,
                                                         const UpdaterSettings& settings, HeldTurn& turn) {
  auto status = check_updates(true, settings);
  if (!status || !status->update_available) return status;
  if (!status->download_url) return std::unexpected(std::string("Não há instalador para esta plataforma na release."));
  if (!status->installer_sha256) return std::unexpected(std::string("A release não traz o SHA-256 do instalador."));
  if (!is_sha256_hex(*status->installer_sha256))
    return std::unexpected(std::string("O SHA-256 do instalador na release é inválido."));
  const std::string file_name = status->asset_name.value_or("Parlivo-update.bin");

  auto target = settings.target ? std::expected<InstallTarget, std::string>(*settings.target) : running_program();
  if (!target) return std::unexpected(target.error());
  if (auto replaceable = check_replaceable(target->executable); !replaceable)
    return std::unexpected(replaceable.error());

  auto download = download_installer(settings, *status->download_url, file_name, *status->installer_sha256);
  if (!download) return std::unexpected(download.error());

  const fs::path script = download->folder.path() / std::string(SCRIPT_NAME);
  if (auto written = write_whole_file(script, APPLY_SCRIPT); !written)
    return std::unexpected("Script de update: " + os_error_text(written.error().value()));
  auto staged = stage_beside(target->executable, download->file);
  if (!staged) return std::unexpected(staged.error());
  std::error_code ignored;
  fs::remove(download->file, ignored);
  // Run where it will run, before anything is replaced: a release that passed its digest may
  // still be a cut build or one for another machine.
  if (auto runs = probe_program(*staged, status->latest_version, settings.program_check_limit); !runs) {
    fs::remove(*staged, ignored);
    log::updater().warn("O programa da v{} baixado não funciona aqui: {}", status->latest_version, runs.error());
    return std::unexpected(std::format("O programa da v{} baixado não funciona neste computador; o Parlivo continua na v{}.",
                                       status->latest_version, CURRENT_VERSION));
  }
  if (auto started = start_apply_script(script, *target, *staged, settings); !started) {
    fs::remove(*staged, ignored);
    return std::unexpected(started.error());
  }
  download->folder.hand_over();
  turn.keep();
  log::updater().info("Atualização para {} agendada; o Parlivo vai reiniciar.", status->latest_version);

  pages.update_flow_step(
      {.state = UpdateFlowState::Restarting, .message = "Atualização baixada. O Parlivo vai reiniciar."});
  app->request_exit(0);
  return status;
}

std::optional<fs::path> take_start_mark() {
  const std::string name(START_MARK_VARIABLE);
  const char* value = std::getenv(name.c_str());
  std::optional<fs::path> mark;
  if (value && *value) mark = fs::path(value);
  unsetenv(name.c_str());
  return mark;
}

void leave_start_mark(const fs::path& mark) {
  const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    log::updater().warn("Não foi possível avisar que o Parlivo atualizado iniciou ({}): {}", mark.string(), os_error_text(errno));
    return;
  }
  close(fd);
}

}  // namespace parlivo::updater
