/*
 * Fetches `release.json` from the release host, turns it into an `UpdateStatus` and keeps that in
 * a cache guarded by its mutex. `check_updates` runs the whole path: a fresh cached status unless
 * forced, else client, body, manifest, status and cache. A failure at one of these steps returns
 * text for the user and leaves the cache as it was. `startup_update_check` runs it after a delay
 * on a pool thread and also passes on the report of an update that could not be applied.
 */
#include "base/file_io.h"
#include "base/log.h"
#include "base/text_util.h"
#include "base/http_status.h"
#include "updater/update_http.h"
#include "updater/updater.h"

#include <cstdlib>
#include <format>

namespace parlivo::updater {

namespace {

// A manifest is a few hundred bytes; a body beyond this is not one.
constexpr size_t MAX_MANIFEST_BYTES = 1 << 20;

// What the user reads; the technical cause goes to the log.
constexpr std::string_view NO_ANSWER_TEXT =
    "Não foi possível falar com o servidor de atualizações. Confira a conexão e tente de novo.";
constexpr std::string_view BAD_MANIFEST_TEXT =
    "O servidor de atualizações mandou uma resposta que o Parlivo não entende. Tente de novo mais tarde.";

// Logs the cause and returns the fixed user text as an error, so a caller can return the result as
// it stands. `bad_manifest` does the same for an answer that arrived but cannot be used.
std::unexpected<std::string> no_answer(std::string_view cause) {
  log::updater().warn("Falha ao consultar atualizações: {}", cause);
  return std::unexpected(std::string(NO_ANSWER_TEXT));
}

std::unexpected<std::string> bad_manifest(std::string_view cause) {
  log::updater().warn("release.json inválido: {}", cause);
  return std::unexpected(std::string(BAD_MANIFEST_TEXT));
}

// An unset or empty variable gives the default host. Trailing slashes go because callers append
// paths such as `/release.json`: `host//` becomes `host`.
std::string release_host_setting() {
  const char* value = std::getenv("PARLIVO_RELEASE_HOST");
  std::string host = value && *value ? value : std::string(DEFAULT_RELEASE_HOST);
  while (host.ends_with('/')) host.pop_back();
  return host;
}

// The status is copied out under the lock, so the caller can use it after the lock is released. An
// age equal to `CACHE_MAX_AGE` is already stale.
std::optional<UpdateStatus> fresh_cached_status(UpdateCache& cache, std::chrono::steady_clock::time_point now) {
  std::scoped_lock lock(cache.mutex);
  if (!cache.status || !cache.stored_at) return std::nullopt;
  // A stored instant after the present one gives no age: the status counts as fresh.
  if (*cache.stored_at > now || now - *cache.stored_at < CACHE_MAX_AGE) return cache.status;
  return std::nullopt;
}

std::expected<std::string, std::string> fetch_manifest_body(net::HttpClient& client, const std::string& url) {
  std::optional<net::ResponseHead> head;
  std::string body;
  bool too_large = false;
  const net::FetchHandlers handlers{
      .on_head =
          [&](const net::ResponseHead& response) {
            head = response;
            return response.status >= 200 && response.status < 300 ? net::HeadVerdict::ReadBody
                                                                    : net::HeadVerdict::Stop;
          },
      .on_piece =
          [&](std::string_view piece) {
            // Tested before the append, so `body` never grows past the cap; a body of exactly
            // 1048576 bytes still passes.
            if (body.size() + piece.size() > MAX_MANIFEST_BYTES) {
              too_large = true;
              return false;
            }
            body.append(piece);
            return true;
          },
  };
  const net::FetchResult result = client.get(url, 0, handlers);
  if (result.end == net::FetchEnd::SendFailed) return no_answer(result.error);
  // The handlers' own reasons to stop, a status outside 200 to 299 and a body over the cap, are
  // tested before `result.end`, so the error names that reason and not just an incomplete fetch.
  if (head && (head->status < 200 || head->status >= 300)) {
    // Log and caller get the same text here, with the HTTP status in it, unlike the fixed texts of
    // the two helpers.
    std::string text = "Servidor de releases respondeu HTTP " + status_with_reason(head->status);
    log::updater().warn("{}", text);
    return std::unexpected(std::move(text));
  }
  if (too_large) return bad_manifest(std::format("mais de {} bytes", MAX_MANIFEST_BYTES));
  if (result.end != net::FetchEnd::Complete) return bad_manifest(result.error);
  return body;
}

}  // namespace

std::expected<net::HttpClient, std::string> build_update_http_client(std::chrono::seconds time_limit) {
  auto client = net::HttpClient::create({.connect_timeout = time_limit, .read_timeout = time_limit});
  if (!client) return std::unexpected("Não foi possível preparar o cliente HTTP: " + client.error());
  return client;
}

// Gives the stored status whatever its age, or nothing while none is stored; callers that need a
// recent one go through `check_updates`.
std::optional<UpdateStatus> cached_update_status(UpdateCache& cache) {
  std::scoped_lock lock(cache.mutex);
  return cache.status;
}

UpdaterSettings process_updater_settings(const std::filesystem::path& data_folder, std::shared_ptr<UpdateCache> cache,
                                         std::shared_ptr<UpdateTurn> turn) {
  return {.release_host = release_host_setting(),
          .cache = std::move(cache),
          .turn = std::move(turn),
          .failure_report = data_folder / "update-failure.txt"};
}

std::expected<UpdateStatus, std::string> check_updates(bool force, const UpdaterSettings& settings) {
  UpdateCache& cache = *settings.cache;
  if (!force) {
    if (auto cached = fresh_cached_status(cache, settings.monotonic_now())) return *cached;
  }
  auto client = build_update_http_client(settings.time_limit);
  if (!client) return std::unexpected(client.error());
  auto body = fetch_manifest_body(*client, settings.release_host + "/release.json");
  if (!body) return std::unexpected(body.error());
  auto manifest = read_release_manifest(*body);
  if (!manifest) return bad_manifest(manifest.error());
  UpdateStatus status = build_update_status(*manifest, settings.release_host, settings.system_now());

  // Locked only after the network wait, so readers of the cache are not held up by it. Two checks
  // at once may both fetch; the last to store wins.
  std::scoped_lock lock(cache.mutex);
  cache.status = status;
  // The age is counted on the monotonic clock, which a change of the system time does not move;
  // `system_now` only fills `checked_at`.
  cache.stored_at = settings.monotonic_now();
  return status;
}

void startup_update_check(platform::AppHandle app, std::shared_ptr<UpdateOutlet> pages, UpdaterSettings settings,
                          EntryText show_entry_text) {
  std::optional<std::string> failed_replace = take_failure_report(settings.failure_report);
  if (failed_replace) log::updater().warn("Atualização não aplicada: {}", *failed_replace);
  // Bound before `app` moves into the closure, since the parameter must not be used after that.
  platform::Shell& shell = *app;
  shell.post_after(STARTUP_CHECK_DELAY, [app = std::move(app), pages = std::move(pages), settings = std::move(settings),
                                         show_entry_text = std::move(show_entry_text),
                                         failed_replace = std::move(failed_replace)]() mutable {
    // The timer fires on the main loop; the network wait goes to the pool.
    app->spawn_blocking([pages = std::move(pages), settings = std::move(settings),
                         show_entry_text = std::move(show_entry_text), failed_replace = std::move(failed_replace)] {
      // Not forced: a status stored during the delay and still fresh spares the request.
      auto status = check_updates(false, settings);
      if (status) {
        pages->update_checked(*status);
        show_entry_text(update_entry_text(*status));
      } else {
        // A failed check is only logged; the page and the entry text stay as they were.
        log::updater().warn("Checagem de atualização: {}", status.error());
      }
      // After the status, so the page keeps the failure in view, with the offer to try again.
      if (failed_replace) {
        // The reason was logged at the start.
        const std::string message =
            std::format("A atualização não foi aplicada; o Parlivo continua na v{}.", CURRENT_VERSION);
        pages->update_flow_step({.state = UpdateFlowState::Error, .message = message});
      }
    });
  });
}

// An empty path or a file that cannot be read means there is nothing to report. A file that is
// there but blank still counts as a failure, with "motivo desconhecido" as its reason.
std::optional<std::string> take_failure_report(const std::filesystem::path& report) {
  if (report.empty()) return std::nullopt;
  auto text = read_whole_file(report);
  if (!text) return std::nullopt;
  std::error_code ignored;
  // An error here is ignored: the reason is still returned, and a later call would find the same
  // file again.
  std::filesystem::remove(report, ignored);
  // The script writes one line of its tool's error; more is not ours and is not shown.
  constexpr size_t MAX_REASON_BYTES = 1000;
  // Cut before trimming, so the limit covers leading blanks too: 1000 blanks followed by text give
  // an empty reason.
  const std::string_view reason = trim_whitespace(std::string_view(*text).substr(0, MAX_REASON_BYTES));
  return std::string(reason.empty() ? std::string_view("motivo desconhecido") : reason);
}

}  // namespace parlivo::updater
