/*
 * Starts and stops audio capture alone, raising dictation_seq on every stop but on a start only
 * when start_capture succeeds.
 */
#include "dictation.h"

namespace parlivo {

void start_dictation(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  if (audio::start_capture(state->audio_commands)) ++*state->dictation_seq;
}

void stop_dictation(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  ++*state->dictation_seq;
  (void)audio::stop_capture(state->audio_commands);
}

}  // namespace parlivo
