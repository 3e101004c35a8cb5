#include "engine/whisper.h"

#include "base/log.h"
#include "base/text_util.h"
#include "engine/hardware.h"
#include "engine/resolution.h"
#include "engine/speech_engine.h"
#include "engine/whisper_file.h"
#include "openblas_bundle/openblas_bundle.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <map>

namespace parlivo::engine {
namespace fs = std::filesystem;
namespace {

constexpr auto CONTEXT_FAILURE = "Failed to create a new whisper context.";
constexpr int GPU_DEVICE = 0;

// whisper.cpp and ggml write whole lines or a line in pieces (GGML_LOG_LEVEL_CONT); each line
// becomes one record of the engine logger. Library chatter at info goes out at debug.
void emit_library_line(ggml_log_level level, std::string_view line) {
  if (line.empty()) return;
  auto& logger = log::engine();
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: logger.error("{}", line); break;
    case GGML_LOG_LEVEL_WARN: logger.warn("{}", line); break;
    case GGML_LOG_LEVEL_DEBUG: logger.trace("{}", line); break;
    default: logger.debug("{}", line); break;
  }
}

void route_library_log(ggml_log_level level, const char* text, void*) {
  thread_local std::string pending;
  thread_local ggml_log_level pending_level = GGML_LOG_LEVEL_INFO;
  if (level != GGML_LOG_LEVEL_CONT) {
    if (!pending.empty()) emit_library_line(pending_level, pending);
    pending.clear();
    pending_level = level;
  }
  pending += text ? text : "";
  if (!pending.ends_with('\n')) return;
  pending.pop_back();
  emit_library_line(pending_level, pending);
  pending.clear();
}

// The back ends are loaded once, after OpenBLAS is in place, so ggml's BLAS back end binds to it.
void load_backends_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ggml_log_set(route_library_log, nullptr);
    whisper_log_set(route_library_log, nullptr);
    ggml_backend_load_all();
  });
}

// The device whisper.cpp puts the weights on when GPU use is requested: the n-th GPU.
bool vulkan_device_holds_model() {
  int gpus = 0;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(device);
    if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    if (gpus++ != GPU_DEVICE) continue;
    const char* registry = ggml_backend_reg_name(ggml_backend_dev_backend_reg(device));
    return registry && std::string_view(registry) == "Vulkan";
  }
  return false;
}

std::expected<std::pair<std::shared_ptr<whisper_context>, bool>, std::string> obtain_context(
    WhisperContexts& contexts, const fs::path& path, const ContextFactory& create) {
  std::scoped_lock lock(contexts.mutex);
  std::erase_if(contexts.by_file, [](const auto& entry) { return entry.second.context.expired(); });
  if (auto found = contexts.by_file.find(path); found != contexts.by_file.end())
    if (auto context = found->second.context.lock()) return std::pair{context, found->second.on_vulkan};

  // whisper.cpp believes every number of the file: a damaged one can crash the program.
  if (auto checked = check_whisper_file(path); !checked) {
    log::engine().warn("Modelo Whisper recusado ({}): {}", path.string(), checked.error());
    return std::unexpected(fmt::format("Falha ao carregar modelo: {}", CONTEXT_FAILURE));
  }
  bool first_attempt = true;
  whisper_context* raw = create(path.string(), true);
  if (!raw) {
    log::engine().warn("GPU Whisper indisponível ({}); tentando CPU.", CONTEXT_FAILURE);
    first_attempt = false;
    raw = create(path.string(), false);
  }
  if (!raw) return std::unexpected(fmt::format("Falha ao carregar modelo: {}", CONTEXT_FAILURE));
  std::shared_ptr<whisper_context> context(raw, whisper_free);
  const bool on_vulkan = first_attempt && vulkan_device_holds_model();
  contexts.by_file[path] = {context, on_vulkan};
  return std::pair{context, on_vulkan};
}

whisper_state* create_state(whisper_context* context) {
  try {
    return whisper_init_state(context);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// OpenBLAS's thread count is one setting of the whole process, not of a pass: set per pass, a
// live pass starting beside a final pass would change the final pass's count in the middle of it
// (and the other way round). It is set once, from the final pass's count, the pass the user waits
// for; OpenBLAS runs concurrent multiplications one after the other on its threads, so a live
// pass running at the same time adds no BLAS threads of its own.
void set_openblas_threads_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto processors = static_cast<unsigned>(pass_processor_count());
    const int final_threads = pass_thread_count(Pass::Final, processors, is_limited_device());
    openblas_bundle::set_openblas_threads(blas_thread_count(final_threads, static_cast<unsigned>(usable_processor_count())));
  });
}

}  // namespace

std::string_view inference_backend_label(const WhisperContexts& contexts) {
  return contexts.on_vulkan.load() ? "Vulkan" : "CPU + OpenBLAS";
}

whisper_context* create_whisper_context(const std::string& path, bool use_gpu) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = use_gpu;
  params.flash_attn = false;
  params.gpu_device = GPU_DEVICE;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_mem_size = size_t{128} << 20;
  try {
    // Without the library's default state: every slot makes its own.
    return whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception&) {
    return nullptr;  // a corrupt header can make the loader throw (sizes, allocations)
  }
}

std::expected<LoadedWhisper, std::string> load_whisper_model(WhisperContexts& contexts, const fs::path& path,
                                                             const ContextFactory& create) {
  if (auto prepared = openblas_bundle::ensure_openblas(); !prepared) return std::unexpected(prepared.error());
  set_openblas_threads_once();
  if (!is_valid_utf8(path.native())) return std::unexpected("Caminho do modelo inválido");
  load_backends_once();

  auto context = obtain_context(contexts, path, create);
  if (!context) return std::unexpected(context.error());
  auto [shared_context, on_vulkan] = *context;
  contexts.on_vulkan.store(on_vulkan);

  whisper_state* raw_state = create_state(shared_context.get());
  if (!raw_state) return std::unexpected(fmt::format("Falha ao iniciar transcrição: {}", CONTEXT_FAILURE));
  // The state keeps its context alive: the context goes with the last state made from it.
  std::shared_ptr<whisper_state> state(raw_state, [keep = shared_context](whisper_state* s) { whisper_free_state(s); });

  log::engine().info("Modelo Whisper pronto: {} ({})", path.string(), inference_backend_label(contexts));
  return LoadedWhisper{path, std::move(shared_context), std::move(state)};
}

namespace {

// With the slot's mutex held; a failed load keeps the slot's previous model.
std::expected<void, std::string> load_into_slot(WhisperContexts& contexts, WhisperSlot& slot, const fs::path& path) {
  if (slot.model && slot.model->model_path == path) return {};
  auto loaded = load_whisper_model(contexts, path);
  if (!loaded) return std::unexpected(loaded.error());
  slot.model = std::move(*loaded);
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_whisper_loaded(WhisperContexts& contexts, WhisperSlot& slot,
                                                       const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::unexpected("Modelo de voz não encontrado.");
  std::scoped_lock lock(slot.mutex);
  return load_into_slot(contexts, slot, path);
}

int pass_thread_count(Pass pass, unsigned processors, bool limited_device) {
  const int n = static_cast<int>(std::min(processors, 1024u));
  if (pass == Pass::Live) {
    if (n == 0) return 4;
    if (n == 1) return 2;
    return std::min(n, 4);
  }
  const int counted = n == 0 ? 4 : n;
  return limited_device ? std::clamp(counted, 2, 6) : std::clamp(counted, 4, 12);
}

int blas_thread_count(int final_threads, unsigned usable_processors) {
  if (usable_processors == 0) return final_threads;
  return std::min(final_threads, static_cast<int>(std::min(usable_processors, 1024u)));
}

DecodingChoice choose_decoding(const DecodingRequest& request) {
  const std::string_view language = request.language;
  DecodingChoice choice;
  choice.threads = pass_thread_count(request.pass, request.processors, request.limited_device);
  choice.max_tokens = request.pass == Pass::Live ? 64 : 0;
  const std::string_view base = language.substr(0, language.find_first_of("_-"));
  if (request.auto_detect || language == MULTILINGUAL || base == MULTILINGUAL) {
    choice.initial_prompt = std::string(AUTO_DETECT_PROMPT);
    return choice;
  }
  // A code the library cannot take as a C string is left to its own detection.
  choice.language = base.find('\0') == std::string_view::npos ? std::string(base) : std::string();
  if (base == "pt") choice.initial_prompt = std::string(PORTUGUESE_PROMPT);
  return choice;
}

DecodingChoice pass_decoding(const SpeechEngine& engine, Pass pass) {
  const std::string language = current_language(*engine.language);
  return choose_decoding({.language = language,
                          .auto_detect = auto_detect_enabled(*engine.auto_detect),
                          .pass = pass,
                          .processors = static_cast<unsigned>(pass_processor_count()),
                          .limited_device = pass == Pass::Final && is_limited_device()});
}

whisper_full_params decoding_params(const DecodingChoice& choice) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = choice.threads;
  params.no_context = true;
  params.no_timestamps = true;
  params.single_segment = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.debug_mode = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = 0.0f;
  params.temperature_inc = 0.0f;
  params.max_tokens = choice.max_tokens;
  params.language = choice.language ? choice.language->c_str() : nullptr;
  params.initial_prompt = choice.initial_prompt ? choice.initial_prompt->c_str() : nullptr;
  return params;
}

std::string transcription_failure_text(int result) {
  // The codes whisper_full_with_state returns in this whisper.cpp.
  switch (result) {
    case -2: return "Failed to calculate the spectrogram for some reason.";
    case -6: return "Failed to run the encoder.";
    case -8:
    case -9: return "Failed to run the decoder.";
    default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", result);
  }
}

std::expected<void, std::string> check_samples(std::span<const float> samples) {
  if (std::ranges::all_of(samples, [](float sample) { return std::isfinite(sample); })) return {};
  return std::unexpected("O áudio gravado contém amostras inválidas.");
}

std::expected<std::string, std::string> run_whisper_pass(LoadedWhisper& model, std::span<const float> samples,
                                                         const DecodingChoice& choice) {
  if (auto checked = check_samples(samples); !checked) return std::unexpected(checked.error());
  if (samples.size() > static_cast<size_t>(INT_MAX))
    return std::unexpected(fmt::format("Falha na transcrição: {}", transcription_failure_text(-2)));
  const whisper_full_params params = decoding_params(choice);
  std::string text;
  try {
    const int result = whisper_full_with_state(model.context.get(), model.state.get(), params, samples.data(),
                                               static_cast<int>(samples.size()));
    if (result != 0) return std::unexpected(fmt::format("Falha na transcrição: {}", transcription_failure_text(result)));
    const int segments = whisper_full_n_segments_from_state(model.state.get());
    for (int i = 0; i < segments; ++i)
      if (const char* segment = whisper_full_get_segment_text_from_state(model.state.get(), i)) text += segment;
  } catch (const std::exception& failure) {
    return std::unexpected(fmt::format("Falha na transcrição: {}", failure.what()));
  }
  std::string storage;
  return std::string(trim_whitespace(valid_utf8(text, storage)));
}

void renew_whisper_state(LoadedWhisper& model) {
  whisper_state* raw_state = create_state(model.context.get());
  if (!raw_state) return;
  model.state.reset(raw_state, [keep = model.context](whisper_state* s) { whisper_free_state(s); });
  model.state_used = false;
}

std::optional<uint64_t> used_whisper_state(WhisperSlot& slot) {
  std::scoped_lock lock(slot.mutex);
  if (!slot.model || !slot.model->state_used) return std::nullopt;
  return slot.generation;
}

bool renew_idle_whisper_state(WhisperSlot& slot, uint64_t generation) {
  std::scoped_lock lock(slot.mutex);
  if (!slot.model || !slot.model->state_used || slot.generation != generation) return false;
  renew_whisper_state(*slot.model);
  if (slot.model->state_used) return false;
  ++slot.generation;
  // The pass's smaller allocations, freed with the state, leave free pages scattered through the
  // allocator's heaps, which it would otherwise keep resident for the next pass.
  malloc_trim(0);
  return true;
}

std::expected<std::string, std::string> transcribe_whisper(const SpeechEngine& engine, std::span<const float> samples,
                                                           Pass pass) {
  if (auto checked = check_samples(samples); !checked) return std::unexpected(checked.error());
  const bool live = pass == Pass::Live;
  auto path = live ? resolve_live_model(engine) : resolve_active_model(engine);
  if (!path) return std::unexpected(path.error());

  WhisperSlot& slot = live ? *engine.live_model_slot : *engine.model_slot;
  std::scoped_lock lock(slot.mutex);
  if (auto loaded = load_into_slot(*engine.whisper_contexts, slot, *path); !loaded)
    return std::unexpected(loaded.error());
  auto text = run_whisper_pass(*slot.model, samples, pass_decoding(engine, pass));
  slot.model->state_used = true;
  ++slot.generation;
  return text;
}

}  // namespace parlivo::engine
