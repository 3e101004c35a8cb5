#include "app/run.h"

#include "app/startup.h"
#include "base/file_io.h"
#include "base/log.h"
#include "core/app_state.h"
#include "engine/preload.h"
#include "openblas_bundle/openblas_bundle.h"
#include "platform/gtk_shell.h"
#include "platform/sole_instance.h"
#include "presentation/app_context.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"
#include "presentation/page_requests.h"
#include "presentation/windows.h"
#include "updater/updater.h"

#include <glib.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace parlivo {
namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
// How long a later start waits for the running instance to answer: its main loop may still be
// starting up.
constexpr std::chrono::seconds RUNNING_INSTANCE_PATIENCE{30};

// Runs `work` on a thread with an 8 MiB stack and waits for it; the process stops when the
// thread cannot be made.
void run_on_large_stack(std::function<void()> work) {
  pthread_attr_t attributes;
  pthread_t thread;
  const bool made = pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK) == 0 &&
                    pthread_create(
                        &thread, &attributes,
                        [](void* data) -> void* {
                          (*static_cast<std::function<void()>*>(data))();
                          return nullptr;
                        },
                        &work) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    log::exit_process(1);
  }
  pthread_join(thread, nullptr);
}

// This process goes on as the user's one instance, or hands over to the running one and ends.
// Without a usable lock it goes on without the instance.
std::optional<platform::SoleInstance> claim_or_hand_over() {
  platform::InstanceClaim claim = platform::claim_sole_instance(platform::app_runtime_folder(), RUNNING_INSTANCE_PATIENCE);
  switch (claim.role) {
    case platform::InstanceRole::Sole:
      if (!claim.error.empty()) log::core().warn("Outras execuções do Parlivo não poderão chamar esta: {}", claim.error);
      return std::move(claim.instance);
    case platform::InstanceRole::OtherActivated:
      log::core().info("O Parlivo já está em execução; a janela de configurações dele foi aberta.");
      log::exit_process(0);
    case platform::InstanceRole::OtherSilent:
      log::core().error("O Parlivo já está em execução, mas não respondeu: {}", claim.error);
      log::exit_process(1);
    case platform::InstanceRole::Unchecked:
      break;
  }
  log::core().warn("Não foi possível verificar se o Parlivo já está em execução: {}", claim.error);
  return std::nullopt;
}

}  // namespace

void run() {
  // Before any thread runs: the variable leaves the environment.
  const std::optional<std::filesystem::path> start_mark = updater::take_start_mark();
  log::init_console(spdlog::level::err);
  log::core().info("Iniciando Parlivo...");
  std::optional<platform::SoleInstance> instance = claim_or_hand_over();
  // Temporary files of saves that were killed; only while no other instance may be saving.
  if (instance) {
    if (const size_t removed = remove_atomic_write_leftovers(config_path()); removed > 0)
      log::core().info("Arquivos temporários de gravações interrompidas removidos: {}.", removed);
  }

  if (auto prepared = openblas_bundle::ensure_openblas(); !prepared) log::core().error("{}", prepared.error());

  // The program name is the desktop file id, which groups windows and notifications.
  g_set_prgname("com.morvenit.parlivo");
  g_set_application_name("Parlivo");
  // Mesa's EGL warns on every start on an X server without DRI3 (remote and virtual displays),
  // which the web views then render without; the console shows only the program's own errors.
  g_setenv("EGL_LOG_LEVEL", "fatal", FALSE);
  log::core().info("AppUserModelID=com.morvenit.parlivo");

  const AppConfig loaded = load_app_config();
  std::filesystem::path models_folder = models_dir();
  SpeechEngine speech_engine = make_speech_engine(loaded, std::move(models_folder));
  engine::start_startup_scan(speech_engine.model_caches, speech_engine.models_dir);

  audio::AudioService audio_service = audio::spawn_audio_service();
  audio::send_warm_up(audio_service.audio_commands);

  std::shared_ptr<AppState> state = make_app_state(loaded, std::move(speech_engine), audio_service);
  std::shared_ptr<DesktopPresenter> presenter = wire_desktop_presenter(state);
  const bool needs_setup = !loaded.onboarding_complete || compute_needs_setup(loaded, platform_permissions());

  AppContext context;
  run_on_large_stack([&context] { context = build_app_context(assets::embedded_assets()); });

  auto shell = platform::build_gtk_shell({
      .default_window_icon = context.default_window_icon,
      .web_data_dir = data_dir() / "webview",
      .pages = asset_page_source(context.assets),
      .on_page_request = page_request_handler(state),
      .startup_windows = {context.capsule_window},
      .setup_windows = context.setup_windows,
  });
  if (!shell) {
    std::fprintf(stderr, "Erro ao construir a aplicação Parlivo: %s\n", shell.error().c_str());
    log::exit_process(1);
  }
  std::shared_ptr<platform::GtkShell> app = *shell;
  wire_page_notifier(state, app);
  if (instance) {
    instance->serve([app, state] {
      log::core().info("Outra execução do Parlivo pediu a janela de configurações.");
      show_settings_window(app, state);
    });
  }
  log::exit_process(app->run_loop([app, state, audio_service, needs_setup, presenter, start_mark] {
    setup_app(app, state, audio_service, needs_setup, presenter->tray);
    // The update that started this program keeps the old one until it hears this.
    if (start_mark) updater::leave_start_mark(*start_mark);
  }));
}

}  // namespace parlivo
