#include "audio/audio_worker.h"

#include "log.h"

namespace parlivo::audio {

AudioService spawn_audio_service() {
  log::audio().debug("audio: worker not built yet");
  return {};
}

void send_warm_up(const AudioService&) {}

void set_app_handle(const AudioService&, platform::AppHandle) {}

}  // namespace parlivo::audio
