#include "core/live_preview.h"

#include "audio/audio_worker.h"
#include "base/log.h"
#include "base/text_util.h"
#include "core/page_port.h"
#include "engine/whisper.h"

#include <cmath>
#include <exception>

namespace parlivo {
namespace {

bool current(const LivePreview& preview) { return preview.state->dictation_seq->load() == preview.dictation; }

void finish_pass(const LivePreview& preview, const std::optional<TextResult>& outcome) {
  // On the main thread, where `stop_dictation` moves the number on: nothing arrives after a stop.
  if (current(preview) && outcome) {
    if (!*outcome) {
      log::core().debug("Parcial ignorada: {}", outcome->error());
    } else {
      preview.state->pages->preview_chunk({.text = **outcome});
    }
  }
  preview.preview_busy->store(false);
}

void live_preview_pass(const LivePreview& preview) {
  std::optional<TextResult> outcome;
  try {
    const auto snapshot = audio::snapshot_tail(preview.state->audio_commands, LIVE_WINDOW_SAMPLES);
    const std::vector<float> samples = snapshot ? *snapshot : std::vector<float>{};
    outcome = transcribe_live_window(*preview.state->services, preview.engine, samples);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("parcial: ") + e.what());
  }
  preview.app->post([preview, outcome = std::move(outcome)] { finish_pass(preview, outcome); });
}

// The preview's passes are over. The live slot keeps its model for the next dictation but lets
// go of the buffers its passes filled, which are as large as the final slot's and which the next
// preview's first pass fills again in a fraction of its time.
void release_live_buffers(const LivePreview& preview) {
  preview.app->spawn_blocking([slot = preview.engine.live_model_slot] {
    if (const auto generation = engine::used_whisper_state(*slot)) engine::renew_idle_whisper_state(*slot, *generation);
  });
}

void tick(LivePreview preview) {
  if (!current(preview) || !preview.state->recording->load()) {
    release_live_buffers(preview);
    return;
  }
  bool idle = false;
  if (preview.preview_busy->compare_exchange_strong(idle, true)) {
    preview.app->spawn_blocking([preview] { live_preview_pass(preview); });
  }
  platform::AppHandle app = preview.app;
  app->post_after(LIVE_TICK, [preview = std::move(preview)] { tick(preview); });
}

}  // namespace

void live_preview_loop(LivePreview preview) {
  platform::AppHandle app = preview.app;
  app->post_after(LIVE_FIRST_TICK, [preview = std::move(preview)] { tick(preview); });
}

std::optional<TextResult> transcribe_live_window(const DictationServices& services, const engine::SpeechEngine& engine,
                                                 std::span<const float> samples) {
  if (samples.size() < LIVE_MIN_SAMPLES) return std::nullopt;
  const std::span<const float> window =
      samples.size() > LIVE_WINDOW_SAMPLES ? samples.last(LIVE_WINDOW_SAMPLES) : samples;
  float sum = 0.0f;
  for (float sample : window) sum += sample * sample;
  if (!(std::sqrt(sum / static_cast<float>(window.size())) >= LIVE_MIN_LEVEL)) return std::nullopt;
  std::optional<TextResult> outcome = services.live_pass(engine, window);
  if (!outcome || !*outcome) return outcome;
  const std::string_view text = trim_whitespace(**outcome);
  if (text.empty()) return std::nullopt;
  return TextResult(std::string(text));
}

}  // namespace parlivo
