#include "engine/preload.h"

#include "log.h"

namespace parlivo::engine {

void start_preload(const SpeechEngine&) { log::engine().debug("model preload: not built yet"); }

}  // namespace parlivo::engine
