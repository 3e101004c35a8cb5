/*
 * Routes a page's command by name to the function that carries it out and sends the result back
 * through the request's Reply. A constant table pairs each name with the place it runs and a small
 * lambda that reads the arguments and calls the body, defined here or declared in
 * command_bodies.h. In-place rows answer before invoke_handler returns; pool rows run on a worker
 * and post their answer to the main thread. An argument error ends a command before its body
 * starts. All bodies reach the same AppState through the context, so a pool body can run while the
 * main thread uses that state.
 */
#include "presentation/commands/dispatcher.h"

#include "base/log.h"
#include "core/page_port.h"
#include "engine/catalog.h"
#include "engine/downloader.h"
#include "engine/hardware.h"
#include "engine/recommendation.h"
#include "engine/resolution.h"
#include "engine/whisper.h"
#include "presentation/commands/command_bodies.h"

#include <array>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;

// Bodies that live here.

[[noreturn]] CommandResult quit_app(const CommandContext&) { log::exit_process(0); }

// The window comes from the label in the request record, not from an argument. The shell's result
// is dropped, so the page gets null whether or not the window could be hidden.
CommandResult hide_window(const CommandContext& context, const CommandRequest& request) {
  (void)context.app->hide_window(request.window_label);
  return json(nullptr);
}

CommandResult get_config(const CommandContext& context) { return app_config_to_json(context.state->config->get()); }

CommandResult update_config(const CommandContext& context, const AppConfig& incoming) {
  AppState& state = *context.state;
  // Held until the file is written, so two changes never interleave their saves.
  auto stored = state.config->lock();
  // The page's values go through normalization into the settings held under the lock, so what is
  // applied and saved below is the normalized form.
  normalize_app_config(*stored, incoming);
  // Must follow the normalization, since it takes the settled values and not the page's raw ones.
  follow_settings(state, *stored);
  // Memory already holds the new settings at this point. A failed save therefore gives the page an
  // error while the running application keeps the change.
  if (auto saved = save_app_config(*stored); !saved) {
    std::string error = "Erro ao salvar: " + saved.error();
    // The page shows it too, but the log is what is left once the window is closed.
    log::core().warn("{}", error);
    // Moved only now because the log line above still reads the text.
    return std::unexpected(std::move(error));
  }
  log::core().info("Configuração atualizada com sucesso.");
  return json(nullptr);
}

// Keeps the name in the table with an explanatory error. Without the row, invoke_handler would
// return false and the page would get the shell's unknown-command answer instead.
CommandResult reveal_app_in_finder(const CommandContext&) { return std::unexpected("Esta ação está disponível no macOS."); }

CommandResult get_inference_backend(const CommandContext& context) {
  return json(std::string(engine::inference_backend_label(*context.state->speech_engine.whisper_contexts)));
}

// Glue around bodies of the engine room.

CommandResult get_model_catalog(const CommandContext& context) {
  const std::filesystem::path& models = context.state->speech_engine.models_dir;
  // Refreshes the scan (and the adoption of models found on disk) when it is stale.
  const std::shared_ptr<engine::ModelCaches>& caches = context.state->speech_engine.model_caches;
  (void)engine::cached_model_scan(caches, models);
  // The vector belongs to this call, so the recommendation and download marks set below stay in
  // this one answer.
  std::vector<engine::ModelCatalogEntry> entries = engine::model_catalog();
  engine::mark_recommended_models(entries, engine::is_limited_device());
  // Checked after the scan, so a model that the scan has just adopted can already show as
  // downloaded.
  for (auto& entry : entries) entry.is_downloaded = engine::is_model_downloaded(*caches, models, entry.filename);
  return engine::model_catalog_json(entries);
}

// The engine call hands back the outcome itself, so the worker stays occupied until the download
// has succeeded or failed. Its error text reaches the page unchanged.
CommandResult download_model(const CommandContext& context, const std::string& filename) {
  auto stored = engine::download_model(*context.state->pages, *context.state->speech_engine.model_caches,
                                       context.state->speech_engine.models_dir, filename);
  if (!stored) return std::unexpected(stored.error());
  return json(*stored);
}

// Table rows: each reads its arguments, then calls its body.

template <class T>
using Arg = std::expected<T, std::string>;

constexpr Execution IN_PLACE = Execution::InPlace;
constexpr Execution POOL = Execution::Pool;

// The array size is written out and must change with the rows: one row too many does not compile,
// while a missing one leaves an entry with an empty name and a null `run`. The lambdas capture
// nothing, because only then do they convert to the plain function pointer in CommandEntry;
// whatever a body needs has to come through the context or the request. Row order has no meaning
// as long as the names are unique.
const std::array<CommandEntry, 29> COMMANDS{{
    {"quit_app", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return quit_app(c); }},
    {"get_config", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return get_config(c); }},
    {"hide_window", IN_PLACE, [](const CommandContext& c, const CommandRequest& r) { return hide_window(c, r); }},
    {"paste_probe", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return paste_probe(c); }},
    {"relaunch_app", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return relaunch_app(c); }},
    {"update_config", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       // The body receives a complete AppConfig, so a request whose config cannot be read never
       // takes the settings lock.
       Arg<AppConfig> config = ArgumentReader(r).required_config("config");
       if (!config) return std::unexpected(config.error());
       return update_config(c, *config);
     }},
    {"download_model", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       // The page still names the catalogue's address; the download takes it from the catalogue.
       ArgumentReader args(r);
       // `url` exists only inside this check and is then discarded. It is still required: a
       // request without it ends here, before the file name is read.
       if (Arg<std::string> url = args.required_text("url"); !url) return std::unexpected(url.error());
       Arg<std::string> filename = args.required_text("filename");
       if (!filename) return std::unexpected(filename.error());
       return download_model(c, *filename);
     }},
    // Network work: on the pool, so the main loop keeps serving the windows.
    {"install_update", POOL, [](const CommandContext& c, const CommandRequest&) { return install_update(c); }},
    {"scan_for_models", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       // Two layers: the outer one holds an argument error, the inner one says whether a folder
       // was given. `*folder` removes only the outer layer, so the body still sees an absent
       // folder as an empty optional.
       Arg<std::optional<std::string>> folder = ArgumentReader(r).optional_text("customFolder");
       if (!folder) return std::unexpected(folder.error());
       return scan_for_models(c, *folder);
     }},
    {"get_app_version", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return get_app_version(c); }},
    {"get_models_folder", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return get_models_folder(c); }},
    // Its model scan may walk the disk.
    {"get_setup_status", POOL, [](const CommandContext& c, const CommandRequest&) { return get_setup_status(c); }},
    {"check_for_update", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<bool> force = ArgumentReader(r).optional_bool("force");
       // Tests whether the argument could be read, not its value. With force = false the expected
       // still holds a value, so the command goes on and passes false.
       if (!force) return std::unexpected(force.error());
       return check_for_update(c, *force);
     }},
    {"get_model_catalog", POOL, [](const CommandContext& c, const CommandRequest&) { return get_model_catalog(c); }},
    {"delete_model_file", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<std::string> filename = ArgumentReader(r).required_text("filename");
       if (!filename) return std::unexpected(filename.error());
       return delete_model_file(c, *filename);
     }},
    {"trigger_dictation", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return trigger_dictation(c); }},
    {"open_release_page", POOL, [](const CommandContext& c, const CommandRequest&) { return open_release_page(c); }},
    {"request_permission", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<std::string> id = ArgumentReader(r).required_text("id");
       if (!id) return std::unexpected(id.error());
       return request_permission(c, *id);
     }},
    {"start_capture_test", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return start_capture_test(c); }},
    {"set_hotkey_observe", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<bool> on = ArgumentReader(r).required_bool("on");
       // Only a read error stops here; on = false passes this test and switches observing off.
       if (!on) return std::unexpected(on.error());
       return set_hotkey_observe(c, *on);
     }},
    // It answers a fresh setup status, whose model scan may walk the disk.
    {"save_setup_progress", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       // One reader serves all four arguments, and each is checked before the next is read. If
       // both language and mode are missing, the page hears only about language.
       ArgumentReader args(r);
       Arg<std::string> language = args.required_text("language");
       if (!language) return std::unexpected(language.error());
       Arg<std::optional<std::string>> secondary = args.optional_text("secondaryLanguage");
       if (!secondary) return std::unexpected(secondary.error());
       Arg<std::string> shortcut = args.required_text("shortcut");
       if (!shortcut) return std::unexpected(shortcut.error());
       Arg<std::string> mode = args.required_text("mode");
       if (!mode) return std::unexpected(mode.error());
       return save_setup_progress(c, *language, *secondary, *shortcut, *mode);
     }},
    {"complete_onboarding", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<SetupFinish> finish = ArgumentReader(r).required_setup_finish("finish");
       if (!finish) return std::unexpected(finish.error());
       return complete_onboarding(c, *finish);
     }},
    {"finish_capture_test", POOL, [](const CommandContext& c, const CommandRequest&) { return finish_capture_test(c); }},
    {"verify_speech_model", POOL,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<std::string> filename = ArgumentReader(r).required_text("filename");
       if (!filename) return std::unexpected(filename.error());
       return verify_speech_model(c, *filename);
     }},
    {"reveal_app_in_finder", IN_PLACE, [](const CommandContext& c, const CommandRequest&) { return reveal_app_in_finder(c); }},
    {"get_inference_backend", IN_PLACE,
     [](const CommandContext& c, const CommandRequest&) { return get_inference_backend(c); }},
    {"check_setup_permissions", POOL,
     [](const CommandContext& c, const CommandRequest&) { return check_setup_permissions(c); }},
    {"finish_permission_repair", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       // The whole list is read before the body runs, so an unreadable list leaves the stored
       // skipped permissions untouched.
       Arg<std::vector<std::string>> skipped = ArgumentReader(r).required_text_list("skipped");
       if (!skipped) return std::unexpected(skipped.error());
       return finish_permission_repair(c, *skipped);
     }},
    {"open_permission_settings", IN_PLACE,
     [](const CommandContext& c, const CommandRequest& r) -> CommandResult {
       Arg<std::string> id = ArgumentReader(r).required_text("id");
       if (!id) return std::unexpected(id.error());
       return open_permission_settings(c, *id);
     }},
}};

// Compares whole names, case included, so "Get_config" finds nothing. The pointer refers to the
// static table and stays valid for as long as a pool task needs it.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMANDS)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

// A view of the static table, not a copy, so callers may keep it.
std::span<const CommandEntry> command_table() { return COMMANDS; }

// The return value says only whether the name was found. Argument errors and failures inside a
// body still return true and reach the page through `reply`.
bool invoke_handler(const CommandContext& context, CommandRequest request, Reply reply) {
  const CommandEntry* entry = find_command(request.name);
  // Leaves `reply` unanswered, so the caller can reject it through its own copy.
  if (!entry) return false;
  if (entry->execution == Execution::InPlace) {
    reply.answer(entry->run(context, request));
    return true;
  }
  // The closure owns all it uses, since it can outlive this call: a copy of the context, which
  // shares ownership of the state, the moved request, and a Reply copy on the same channel.
  // Capturing by reference would leave the worker with dangling parameters.
  context.app->spawn_blocking([context, entry, request = std::move(request), reply] {
    CommandResult result = entry->run(context, request);
    // The result is moved into the posted closure because the worker's local is gone once this
    // task ends. Only the answer returns to the main thread; the body has already run on the
    // worker.
    context.app->post([reply, result = std::move(result)] { reply.answer(result); });
  });
  // Reached as soon as the task is handed over, usually with the answer still to come.
  return true;
}

}  // namespace parlivo::commands
