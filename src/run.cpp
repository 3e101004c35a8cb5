/*
 * Starts the program in order: logging, the math library, configuration and speech engine, audio,
 * shared state, then the desktop shell and its main loop. Later steps take what earlier ones made,
 * and `setup_app` runs from the loop with the finished state. The process ends through
 * `log::exit_process` on both paths.
 */
#include "run.h"

#include "app_state.h"
#include "engine/preload.h"
#include "log.h"
#include "openblas_bundle/openblas_bundle.h"
#include "platform/gtk_shell.h"
#include "setup.h"

#include <glib.h>

#include <cstdio>

namespace parlivo {

void run() {
  log::init_console(spdlog::level::err);
  log::core().info("Iniciando Parlivo...");

  // Comes before the engine is made; a failure is logged and start-up goes on.
  if (auto prepared = openblas_bundle::ensure_openblas(); !prepared) log::core().error("{}", prepared.error());

  // The program name is the desktop file id, which groups windows and notifications.
  g_set_prgname("com.morvenit.parlivo");
  log::core().info("AppUserModelID=com.morvenit.parlivo");

  const AppConfig loaded = load_app_config();
  std::filesystem::path models_folder = models_dir();
  // Must precede the next line, which moves the folder path away.
  engine::start_startup_scan(models_folder);
  SpeechEngine speech_engine = make_speech_engine(loaded, std::move(models_folder));

  audio::AudioService audio_service = audio::spawn_audio_service();
  audio::send_warm_up(audio_service.audio_commands);

  std::shared_ptr<AppState> state = make_app_state(loaded, std::move(speech_engine), audio_service);
  const bool needs_setup = !loaded.onboarding_complete || compute_needs_setup(loaded, platform_permissions());

  auto shell = platform::build_gtk_shell();
  if (!shell) {
    std::fprintf(stderr, "Erro ao construir a aplicação Parlivo: %s\n", shell.error().c_str());
    // This call must not return, since `*shell` below needs a value.
    log::exit_process(1);
  }
  std::shared_ptr<platform::GtkShell> app = *shell;
  // The loop's result becomes the exit code.
  log::exit_process(app->run_loop([app, state, audio_service, needs_setup] { setup_app(app, state, audio_service, needs_setup); }));
}

}  // namespace parlivo
