#pragma once
// The live preview: while a dictation records, a rough transcript of its last seconds goes to
// the pages through the page port. At most one pass per dictation runs at a time; ticks that
// find one running are skipped, not queued.

#include "core/app_state.h"
#include "core/dictation_services.h"
#include "platform/shell.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace parlivo {

inline constexpr std::chrono::milliseconds LIVE_FIRST_TICK{450};
inline constexpr std::chrono::milliseconds LIVE_TICK{400};
inline constexpr size_t LIVE_MIN_SAMPLES = 12'800;      // 0.8 s at 16 kHz
inline constexpr size_t LIVE_WINDOW_SAMPLES = 128'000;  // the last 8 s
inline constexpr float LIVE_MIN_LEVEL = 0.006f;

// What one dictation's preview works with.
struct LivePreview {
  platform::AppHandle app;
  std::shared_ptr<AppState> state;
  engine::SpeechEngine engine;
  uint64_t dictation = 0;  // the value of `dictation_seq` this preview belongs to
  std::shared_ptr<std::atomic<bool>> preview_busy = std::make_shared<std::atomic<bool>>(false);
};

// Arms the first tick. Each tick runs on the main thread and only looks at flags; the snapshot
// and the pass run on the blocking pool, and the text is emitted from the main thread while the
// dictation is still current. Threads: any.
void live_preview_loop(LivePreview preview);

// The pass over a snapshot: nothing below 0.8 s, the last 8 s only, nothing under the level
// gate or without a live model; otherwise the live pass's text, trimmed, or its error.
// Threads: a worker; blocks for the whole pass.
std::optional<TextResult> transcribe_live_window(const DictationServices& services, const engine::SpeechEngine& engine,
                                                 std::span<const float> samples);

}  // namespace parlivo
