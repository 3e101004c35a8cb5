// Temporary stand-ins for the dictation road until it lands; dropped then.

#include "dictation.h"
#include "notices.h"

namespace parlivo {

void start_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  show_notice(app, state, "idle", "Ditado indisponível nesta versão.", true);
}

void stop_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  show_notice(app, state, "transcribing", "Transcrevendo...", true);
}

}  // namespace parlivo
