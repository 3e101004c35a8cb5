#pragma once
// The release check, the cached update status, and the download and apply of a newer Parlivo.
//
// A check reads "release.json" from the release server (HTTPS only, TLS verified) and describes
// the outcome in one `UpdateStatus`; successful checks stay in the run's cache for six hours.
// The installer downloads the release's Linux executable into a private folder, checks its
// SHA-256 against the manifest and that it answers `--version` with the release's version, and
// hands it to a small script that replaces the program once this process has ended. The script
// keeps the old program until the new one says it has started, and puts it back otherwise.
//
//   auto status = updater::check_updates(false, settings);   // on a worker: blocks on the network
//   if (status) show_entry_text(updater::update_entry_text(*status));
//
// The updater knows nothing of the program around it: where its files go and the run's cache
// come in with `UpdaterSettings`, what the tray shows of it as a callback, and what the pages
// are told as typed records through an `UpdateOutlet` (the page port, in the program).
//
// Threads: every function may be called from any thread; those that block say so. None takes a
// lock while it waits for the network or the main thread.

#include "platform/shell.h"
#include "updater/release_manifest.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo::updater {

inline constexpr std::string_view CURRENT_VERSION = PARLIVO_VERSION;
// The release's file for this platform: the x86-64 Linux executable.
inline constexpr std::string_view INSTALLER_ASSET = "Parlivo-linux-x64";
// The release server when PARLIVO_RELEASE_HOST does not name another.
inline constexpr std::string_view DEFAULT_RELEASE_HOST = "https://releases.morvenit.com/parlivo";
// Bounds the wait for a response (connection, TLS and headers together) and each body read.
inline constexpr std::chrono::seconds HTTP_TIME_LIMIT{30};
inline constexpr std::chrono::seconds CACHE_MAX_AGE{21'600};
inline constexpr std::chrono::seconds STARTUP_CHECK_DELAY{8};
// How long a downloaded program may take to answer `--version` before it counts as broken.
inline constexpr std::chrono::seconds PROGRAM_CHECK_LIMIT{30};
// How long the apply script waits for the new program to say it has started (its windows and
// tray up) before it puts the old one back.
inline constexpr std::chrono::seconds START_LIMIT{120};
// Set by the apply script for the program it starts: the file that program creates once it has
// started, so the script knows the old program may go.
inline constexpr std::string_view START_MARK_VARIABLE = "PARLIVO_UPDATE_STARTED";

// What `parlivo --version` prints: "Parlivo 0.3.2".
std::string version_answer(std::string_view version);

struct UpdateStatus {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::string release_url;
  std::optional<std::string> download_url;
  std::optional<std::string> asset_name;
  std::string checked_at;  // whole seconds since 1970 by the system clock, "0" before then
  std::string message;
  // The installer's digest from the manifest; not shown to the pages.
  std::optional<std::string> installer_sha256;
  bool operator==(const UpdateStatus&) const = default;
};

// The status a manifest describes, as evaluated at `checked_at`.
UpdateStatus build_update_status(const ReleaseManifest& manifest, std::string_view release_host,
                                 std::chrono::system_clock::time_point checked_at);

// "1765843200"; "0" for any instant before 1970.
std::string checked_at_text(std::chrono::system_clock::time_point instant);

// The release server's page for a version: "/releases/" + the version (percent-encoded) + ".html".
std::string release_page_url(std::string_view release_host, std::string_view version);

// "Atualizar para v{}…" or "Versão em dia (v{})".
std::string update_entry_text(const UpdateStatus& status);

// The last successful check's status and when it was stored (monotonic clock). Replaced only as
// a whole, under `mutex`, by a successful check. Every check of a run shares the one cache that
// `run` makes; tests make their own.
struct UpdateCache {
  std::mutex mutex;
  std::optional<UpdateStatus> status;
  std::optional<std::chrono::steady_clock::time_point> stored_at;
};

// A copy of the cached status, whatever its age; none before the first successful check.
std::optional<UpdateStatus> cached_update_status(UpdateCache& cache);

// One update at a time in a run, the "update" entry's flow or an installation: taken when one
// starts, given back when it ends without installing; an installation that succeeded keeps it.
// Every settings of a run shares the one that `run` makes; tests make their own.
struct UpdateTurn {
  std::atomic<bool> taken{false};
};

// The program that an installation replaces, and the process that must end first.
struct InstallTarget {
  std::filesystem::path executable;
  pid_t pid = 0;
};

// Where and how the updater works. The program uses `process_updater_settings`; tests point it
// at a local server with a short time limit, their own clocks, cache and target.
struct UpdaterSettings {
  std::string release_host;  // scheme, host and optional path, without a trailing "/"
  std::chrono::seconds time_limit = HTTP_TIME_LIMIT;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> system_now = [] { return std::chrono::system_clock::now(); };
  std::shared_ptr<UpdateCache> cache;  // shared with the checks that still run on workers
  // Settings made on their own have a turn of their own.
  std::shared_ptr<UpdateTurn> turn = std::make_shared<UpdateTurn>();
  // None: this process and its own executable.
  std::optional<InstallTarget> target = std::nullopt;
  // Where the apply script says why it could not replace the program, for the next start.
  std::filesystem::path failure_report;
  std::chrono::seconds program_check_limit = PROGRAM_CHECK_LIMIT;
  std::chrono::seconds start_limit = START_LIMIT;
};

// The release server from PARLIVO_RELEASE_HOST (set and not empty) or the default, the 30 s
// limit, the real clocks, the run's cache and turn, and the failure report in `data_folder`.
UpdaterSettings process_updater_settings(const std::filesystem::path& data_folder, std::shared_ptr<UpdateCache> cache,
                                         std::shared_ptr<UpdateTurn> turn);

// Answers from the cache when it is under six hours old and `force` is off, else asks the
// release server and, on success, replaces the cache. A failure leaves the cache as it was.
// Threads: any; blocks on the network.
std::expected<UpdateStatus, std::string> check_updates(bool force, const UpdaterSettings& settings);

// Shows the text of the tray's "update" entry ("Atualizar para v{}…" or "Versão em dia (v{})").
// Threads: any.
using EntryText = std::function<void(std::string text)>;

// What an update flow is doing: the download of the "update" entry's flow, a failure, and the
// installer's restart.
enum class UpdateFlowState { Downloading, Error, Restarting };

struct UpdateFlowStep {
  UpdateFlowState state = UpdateFlowState::Error;
  std::string message;
};

// Where the updater hands what the pages are told: a check's status and the steps of a flow.
// Threads: called from any thread (workers of the blocking pool, the installer's caller).
class UpdateOutlet {
 public:
  virtual ~UpdateOutlet() = default;
  virtual void update_checked(const UpdateStatus& status) = 0;
  virtual void update_flow_step(const UpdateFlowStep& step) = 0;
};

// Waits 8 s off the main loop, checks, then hands the status to `pages` and shows the entry
// text; a failure is logged. A replace that failed before this start (the apply script's report)
// is logged at once and then handed up as an "error" step, once. Returns at once. Threads: any.
void startup_update_check(platform::AppHandle app, std::shared_ptr<UpdateOutlet> pages, UpdaterSettings settings,
                          EntryText show_entry_text);

// The reason the apply script left in `report` when it could not replace the program; the file
// is removed as it is read, so a failure is reported by one start only. Threads: any.
std::optional<std::string> take_failure_report(const std::filesystem::path& report);

// The file named by START_MARK_VARIABLE, taken out of the environment so that the programs this
// one starts do not see it. Threads: call before any other thread runs (it changes the
// environment).
std::optional<std::filesystem::path> take_start_mark();

// Tells the apply script that started this program that it is up: the old program may go.
// Threads: any.
void leave_start_mark(const std::filesystem::path& mark);

// Checks once more (forced); with a newer release, downloads its installer, checks its digest
// and that it runs here (`--version`), starts the replacement, hands `pages` the "restarting"
// step and asks the shell to exit. One update at a time (`UpdateTurn`): a call while another
// holds the turn fails at once.
// Threads: any but the main thread; blocks on the network and the disk.
std::expected<UpdateStatus, std::string> download_and_install_update(const platform::AppHandle& app,
                                                                     UpdateOutlet& pages,
                                                                     const UpdaterSettings& settings);

// What the tray's "update" entry asks of the program around its flow.
struct UpdateFlowHooks {
  EntryText show_entry_text;
  // After a failed check or installation, so that the user sees the error in the settings page;
  // posted to the main thread.
  std::function<void()> show_settings;
};

// The "update" entry's flow: an update already known from the cache, however old, is installed
// at once; else a forced check, whose status shows in the entry and goes to `pages`, and the
// installation when it finds an update. One update at a time (`UpdateTurn`): a start while
// another holds the turn is answered with an "error" step. Returns at once. Threads: any.
void check_and_install_update(const platform::AppHandle& app, std::shared_ptr<UpdateOutlet> pages,
                              UpdaterSettings settings, UpdateFlowHooks hooks);

}  // namespace parlivo::updater
