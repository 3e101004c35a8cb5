#pragma once
// Whisper models run through whisper.cpp: loading a file into a model slot, the decoding
// settings of a pass, and one transcription pass over 16 kHz mono samples.
//
// Threads: loads and passes block for seconds and run on workers, never on the main thread.
// One slot serves one pass at a time (its mutex is held for the pass); two slots may run at
// once, as whisper.cpp allows one context to be used by several states.

#include "engine/speech_engine.h"
#include "engine/whisper_slot.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct whisper_context;
struct whisper_full_params;

namespace parlivo::engine {

// How long the final slot keeps the buffers a pass filled once the program idles: a dictation
// after another runs on them without filling them again (a short pass on a fresh state takes
// about a fifth longer) and with no renewal before its text, and past this they go.
inline constexpr std::chrono::seconds WHISPER_STATE_KEPT{90};

// "Vulkan" or "CPU + OpenBLAS", from `on_vulkan`.
std::string_view inference_backend_label(const WhisperContexts& contexts);

// Makes a whisper.cpp context from a model file, with or without GPU use; null on failure.
// The program uses whisper.cpp itself; tests hand in their own to see both attempts.
using ContextFactory = std::function<whisper_context*(const std::string& path, bool use_gpu)>;
whisper_context* create_whisper_context(const std::string& path, bool use_gpu);

// Prepares OpenBLAS and loads the file: a context with GPU use requested, else one without,
// and one decoding state. Reuses the context of a slot that already holds the same file.
std::expected<LoadedWhisper, std::string> load_whisper_model(WhisperContexts& contexts,
                                                             const std::filesystem::path& path,
                                                             const ContextFactory& create = create_whisper_context);

// Loads the file into the slot unless the slot already holds it; a failed load keeps the
// slot's previous model.
// Threads: blocks for the load, with the slot locked; waits for a pass that holds it.
std::expected<void, std::string> ensure_whisper_loaded(WhisperContexts& contexts, WhisperSlot& slot,
                                                       const std::filesystem::path& path);

// Which pass decodes: the final text of a dictation, or the live preview while it is spoken.
enum class Pass { Final, Live };

// What a pass is decoded for; the defaults are a final pass on a capable device.
struct DecodingRequest {
  std::string_view language;  // the language setting's text
  bool auto_detect = false;
  Pass pass = Pass::Final;
  unsigned processors = 0;  // online processors, 0 when unknown
  bool limited_device = false;
};

// What a pass asks of the decoder besides the fixed greedy settings.
struct DecodingChoice {
  std::optional<std::string> language;  // none: the library detects the language
  std::optional<std::string> initial_prompt;
  int threads = 4;
  int max_tokens = 0;  // 0: no limit
};

inline constexpr std::string_view AUTO_DETECT_PROMPT =
    "Ditado em português e inglês. Transcrição natural mantendo termos técnicos.";
inline constexpr std::string_view PORTUGUESE_PROMPT =
    "Transcrição em português brasileiro mantendo termos em inglês como commit, pull request, bug, branch, push.";

// Threads of a pass for `processors` online processors (0 when unknown).
int pass_thread_count(Pass pass, unsigned processors, bool limited_device);
// OpenBLAS's threads for a final pass of `final_threads` when the process may run on
// `usable_processors` (0 when unknown): never more than those, as a multiplication split over
// more threads than cores waits for the threads that queue for a core.
int blas_thread_count(int final_threads, unsigned usable_processors);
// Language, prompt, threads and token limit of a pass.
DecodingChoice choose_decoding(const DecodingRequest& request);
// The choice for a pass of the engine now: its language settings, the processors this process
// may run on (pass_processor_count) and, for a final pass, the device tier.
DecodingChoice pass_decoding(const SpeechEngine& engine, Pass pass);
// The library's greedy defaults with the pass's settings; the texts stay owned by `choice`.
whisper_full_params decoding_params(const DecodingChoice& choice);

// The user's text for a non-zero result of whisper_full_with_state.
std::string transcription_failure_text(int result);

// Runs one full transcription with the slot's model; the text is trimmed and may be empty.
std::expected<std::string, std::string> run_whisper_pass(LoadedWhisper& model, std::span<const float> samples,
                                                         const DecodingChoice& choice);

// Replaces the model's state by a fresh one, which holds no memory until a pass uses it. A pass
// leaves its state's buffers filled, and with a prompt the BLAS back end keeps a float copy of
// the token embeddings (over 100 MB for "base"); a failure keeps the state as it was.
// Threads: with the slot's mutex held, as for a pass.
void renew_whisper_state(LoadedWhisper& model);

// The slot's generation when a pass has filled its state since the state was made, for
// renew_idle_whisper_state; none when the slot holds nothing to release.
// Threads: a worker; waits for a pass that holds the slot.
std::optional<uint64_t> used_whisper_state(WhisperSlot& slot);

// Renews the slot's state unless a pass or a renewal came since `generation` was read.
// Returns whether it renewed.
// Threads: a worker; waits for a pass that holds the slot.
bool renew_idle_whisper_state(WhisperSlot& slot, uint64_t generation);

// A final pass (the active model, `model_slot`) or a live pass (the live model,
// `live_model_slot`) over the samples. Both keep their slot's state filled for the next pass;
// the final slot's is released by renew_idle_whisper_state once the program idles, the live
// slot's when a dictation's preview ends.
// Threads: runs on a worker; blocks for the load when needed and the whole pass.
std::expected<std::string, std::string> transcribe_whisper(const SpeechEngine& engine, std::span<const float> samples,
                                                           Pass pass);

// Finite samples only: whisper.cpp turns NaN or infinity into garbage or worse.
std::expected<void, std::string> check_samples(std::span<const float> samples);

}  // namespace parlivo::engine
