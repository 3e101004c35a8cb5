// The Whisper engine: decoding settings, and real whisper.cpp runs on synthetic models.

#include "engine/whisper.h"

#include "base/log.h"
#include "core/app_state.h"
#include "engine/hardware.h"
#include "engine_fixtures.h"
#include "model_fixtures.h"
#include "parakeet_fixture.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <dlfcn.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <format>
#include <functional>
#include <thread>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

// ---- decoding settings ----

TEST(DecodingChoice, LanguageAndPromptFollowTheSetting) {
  struct Case {
    std::string language;
    bool auto_detect;
    std::optional<std::string> expected_language;
    std::optional<std::string_view> prompt;
  };
  const std::vector<Case> cases = {
      {"pt-BR", false, "pt", PORTUGUESE_PROMPT},
      {"pt", false, "pt", PORTUGUESE_PROMPT},
      {"en", false, "en", std::nullopt},
      {"en_GB", false, "en", std::nullopt},
      {"es", false, "es", std::nullopt},
      {"", false, "", std::nullopt},
      {"multi", false, std::nullopt, AUTO_DETECT_PROMPT},
      {"multi_x", false, std::nullopt, AUTO_DETECT_PROMPT},
      {"en", true, std::nullopt, AUTO_DETECT_PROMPT},
      {"pt-BR", true, std::nullopt, AUTO_DETECT_PROMPT},
      {std::string("p\0t", 3), false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + (c.auto_detect ? " (auto)" : ""));
    const DecodingChoice choice = choose_decoding({.language = c.language, .auto_detect = c.auto_detect, .processors = 8});
    EXPECT_EQ(choice.language, c.expected_language);
    EXPECT_EQ(choice.initial_prompt, c.prompt ? std::optional<std::string>(*c.prompt) : std::nullopt);
  }
}

TEST(DecodingChoice, ThreadCountsPerPassTierAndProcessors) {
  struct Case {
    unsigned processors;
    int live, final_limited, final_capable;
  };
  for (const Case& c : std::vector<Case>{{0, 4, 4, 4}, {1, 2, 2, 4}, {2, 2, 2, 4}, {3, 3, 3, 4},
                                         {8, 4, 6, 8}, {16, 4, 6, 12}, {64, 4, 6, 12}}) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(pass_thread_count(Pass::Live, c.processors, false), c.live);
    EXPECT_EQ(pass_thread_count(Pass::Live, c.processors, true), c.live);
    EXPECT_EQ(pass_thread_count(Pass::Final, c.processors, true), c.final_limited);
    EXPECT_EQ(pass_thread_count(Pass::Final, c.processors, false), c.final_capable);
  }
}

// More BLAS threads than the process has cores (a pinned or confined process) queue for the
// cores, and each multiplication waits for the last of them.
TEST(DecodingChoice, BlasThreadsStayWithinTheUsableProcessors) {
  struct Case {
    int final_threads;
    unsigned usable;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{8, 4, 4}, {12, 2, 2}, {6, 6, 6}, {4, 8, 4}, {8, 0, 8}}) {
    SCOPED_TRACE(std::to_string(c.final_threads) + " on " + std::to_string(c.usable));
    EXPECT_EQ(blas_thread_count(c.final_threads, c.usable), c.expected);
  }
}

TEST(DecodingChoice, LibraryParametersForFinalAndLivePasses) {
  const DecodingChoice final_choice = choose_decoding({.language = "pt-BR", .processors = 16});
  const DecodingChoice live_choice = choose_decoding({.language = "multi", .pass = Pass::Live, .processors = 16});
  const whisper_full_params final_params = decoding_params(final_choice);
  const whisper_full_params live_params = decoding_params(live_choice);

  EXPECT_EQ(final_params.max_tokens, 0);
  EXPECT_EQ(live_params.max_tokens, 64);
  // The final pass encodes the model's whole context; a live pass only its 8 s window.
  EXPECT_EQ(final_params.audio_ctx, 0);
  EXPECT_EQ(live_params.audio_ctx, 0);
  EXPECT_EQ(final_params.n_threads, 12);
  EXPECT_EQ(live_params.n_threads, 4);
  EXPECT_STREQ(final_params.language, "pt");
  EXPECT_STREQ(final_params.initial_prompt, PORTUGUESE_PROMPT.data());
  EXPECT_EQ(live_params.language, nullptr);
  EXPECT_STREQ(live_params.initial_prompt, AUTO_DETECT_PROMPT.data());
  for (const whisper_full_params& p : {final_params, live_params}) {
    EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(p.greedy.best_of, 1);
    EXPECT_TRUE(p.no_context && p.no_timestamps && p.single_segment);
    EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps || p.debug_mode);
    EXPECT_TRUE(p.suppress_blank && p.suppress_nst);
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.temperature_inc, 0.0f);
    EXPECT_EQ(p.new_segment_callback, nullptr);
    EXPECT_EQ(p.abort_callback, nullptr);
  }
  // Everything else stays as the library's greedy defaults.
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(final_params.n_max_text_ctx, defaults.n_max_text_ctx);
  EXPECT_EQ(final_params.entropy_thold, defaults.entropy_thold);
  EXPECT_EQ(final_params.no_speech_thold, defaults.no_speech_thold);
}

TEST(TranscriptionFailure, LibraryResultsBecomeTheirTexts) {
  EXPECT_EQ(transcription_failure_text(-2), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(transcription_failure_text(-6), "Failed to run the encoder.");
  EXPECT_EQ(transcription_failure_text(-8), "Failed to run the decoder.");
  EXPECT_EQ(transcription_failure_text(-9), "Failed to run the decoder.");
  EXPECT_EQ(transcription_failure_text(-3), "Generic whisper error. Varies depending on the function. Error code: -3");
  EXPECT_EQ(transcription_failure_text(7), "Generic whisper error. Varies depending on the function. Error code: 7");
}

// ---- real whisper.cpp on synthetic models ----

class WhisperRun : public testing::Test {
 protected:
  static constexpr auto DESIGNED_TEXT = " Olá mundo ";

  void SetUp() override {
    fs::create_directories(folders.models());
    test::make_whisper_model(model, std::string(DESIGNED_TEXT));
  }

  std::vector<float> speech() {
    return test::spoken(folders.root(), "Olá mundo, isto é um teste de ditado.");
  }

  SpeechEngine engine_for(std::string language) {
    AppConfig config;
    config.language = std::move(language);
    return make_speech_engine(config, folders.models());
  }

  test::UserFolders folders;
  test::ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "limited"};
  fs::path model = folders.models() / "ggml-base.bin";
  LogCapture engine_log{log::engine()};
  WhisperContexts contexts;
};

TEST_F(WhisperRun, LoadsOnTheProcessorAndTranscribesSpeech) {
  WhisperSlot slot;
  auto loaded = ensure_whisper_loaded(contexts, slot, model);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(slot.model);
  EXPECT_EQ(slot.model->model_path, model);
  // No GPU here: the first attempt asks for one and whisper.cpp falls back on its own, but the
  // model does not sit on a Vulkan device, so the label stays with the processor.
  EXPECT_FALSE(contexts.on_vulkan.load());
  EXPECT_EQ(inference_backend_label(contexts), "CPU + OpenBLAS");
  EXPECT_TRUE(engine_log.contains("Modelo Whisper pronto: " + model.string() + " (CPU + OpenBLAS)"));
  EXPECT_FALSE(engine_log.contains("GPU Whisper indisponível"));

  const DecodingChoice choice = choose_decoding({.language = "pt-BR", .processors = 4, .limited_device = true});
  auto text = run_whisper_pass(*slot.model, speech(), choice);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Olá mundo");

  // ggml's BLAS back end ran on the installed runtime copy, not on the system's OpenBLAS. The
  // copy is loaded once per process, from the runtime folder of the first load's data folder.
  const std::string maps = test::read_file("/proc/self/maps");
  EXPECT_NE(maps.find("/.local/share/Parlivo/runtime/libopenblas.so.0"), std::string::npos);
  EXPECT_NE(maps.find("libggml-blas.so"), std::string::npos);
  EXPECT_EQ(maps.find("openblas-pthread/libopenblas.so.0"), std::string::npos);
}

TEST_F(WhisperRun, FinalAndLivePassesThroughTheSpeechEngine) {
  SpeechEngine engine = engine_for("pt-BR");
  const std::vector<float> samples = speech();
  auto final_text = transcribe_whisper(engine, samples, Pass::Final);
  ASSERT_TRUE(final_text) << final_text.error();
  EXPECT_EQ(*final_text, "Olá mundo");
  auto live_text = transcribe_whisper(engine, samples, Pass::Live);
  ASSERT_TRUE(live_text) << live_text.error();
  EXPECT_EQ(*live_text, "Olá mundo");

  // Both slots hold the file; the weights are loaded once, each slot has its own state.
  ASSERT_TRUE(engine.model_slot->model && engine.live_model_slot->model);
  EXPECT_EQ(engine.model_slot->model->context, engine.live_model_slot->model->context);
  EXPECT_NE(engine.model_slot->model->state, engine.live_model_slot->model->state);

  // Passes on the two slots run at the same time.
  std::expected<std::string, std::string> a, b;
  std::thread live([&] { a = transcribe_whisper(engine, samples, Pass::Live); });
  b = transcribe_whisper(engine, samples, Pass::Final);
  live.join();
  for (const auto& text : {a, b}) {
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Olá mundo");
  }
}

// A final pass keeps the state it filled for the next dictation; a renewal planned while the
// slot idled replaces it only when no final pass or renewal came since it was planned. The
// weights stay, and passes on the kept and on the renewed state give the same text.
TEST_F(WhisperRun, FinalSlotKeepsItsStateUntilItIdles) {
  SpeechEngine engine = engine_for("pt-BR");
  WhisperSlot& slot = *engine.model_slot;
  const std::vector<float> samples = speech();
  EXPECT_FALSE(used_whisper_state(slot));  // nothing loaded
  ASSERT_TRUE(ensure_whisper_loaded(*engine.whisper_contexts, slot, model));
  EXPECT_FALSE(used_whisper_state(slot));  // a fresh state holds nothing to release

  ASSERT_EQ(transcribe_whisper(engine, samples, Pass::Final).value_or("error"), "Olá mundo");
  const std::optional<uint64_t> first = used_whisper_state(slot);
  ASSERT_TRUE(first);
  const std::weak_ptr<whisper_state> filled = slot.model->state;
  const std::weak_ptr<whisper_context> weights = slot.model->context;

  // Live passes run on their own slot and leave the final slot's plan alone.
  ASSERT_EQ(transcribe_whisper(engine, samples, Pass::Live).value_or("error"), "Olá mundo");
  EXPECT_EQ(used_whisper_state(slot), first);

  ASSERT_EQ(transcribe_whisper(engine, samples, Pass::Final).value_or("error"), "Olá mundo");
  EXPECT_EQ(slot.model->state, filled.lock());  // the second pass ran on the kept state
  const std::optional<uint64_t> second = used_whisper_state(slot);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);

  EXPECT_FALSE(renew_idle_whisper_state(slot, *first));  // planned before the second pass
  EXPECT_EQ(slot.model->state, filled.lock());
  EXPECT_TRUE(renew_idle_whisper_state(slot, *second));
  EXPECT_TRUE(filled.expired());
  EXPECT_EQ(slot.model->context, weights.lock());
  EXPECT_FALSE(used_whisper_state(slot));
  EXPECT_FALSE(renew_idle_whisper_state(slot, *second));  // a second plan for the same pass

  const std::weak_ptr<whisper_state> fresh = slot.model->state;
  ASSERT_EQ(transcribe_whisper(engine, samples, Pass::Final).value_or("error"), "Olá mundo");
  EXPECT_EQ(slot.model->state, fresh.lock());
  EXPECT_TRUE(used_whisper_state(slot));
}

TEST_F(WhisperRun, SlotLoadsOnlyWhenThePathChanges) {
  WhisperSlot slot;
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, model));
  const std::weak_ptr<whisper_context> first = slot.model->context;
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, model));
  EXPECT_EQ(slot.model->context, first.lock());

  const fs::path other = folders.models() / "ggml-small.bin";
  test::make_whisper_model(other, std::string(" outro"));
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, other));
  EXPECT_EQ(slot.model->model_path, other);
  // The dropped model took its context (the weights) with it.
  EXPECT_TRUE(first.expired());
  const auto lines = engine_log.lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("Modelo Whisper pronto: "); }), 2);
}

TEST_F(WhisperRun, ProcessorRetryWhenTheGpuContextFails) {
  int attempts = 0;
  auto without_gpu = [&](const std::string& path, bool use_gpu) -> whisper_context* {
    ++attempts;
    return use_gpu ? nullptr : create_whisper_context(path, false);
  };
  auto loaded = load_whisper_model(contexts, model, without_gpu);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(inference_backend_label(contexts), "CPU + OpenBLAS");
  const auto lines = engine_log.lines();
  EXPECT_EQ(std::ranges::count(lines, "GPU Whisper indisponível (Failed to create a new whisper context.); tentando CPU."), 1);

  auto never = [](const std::string&, bool) -> whisper_context* { return nullptr; };
  auto failed = load_whisper_model(contexts, folders.models() / "ggml-tiny.bin", never);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Falha ao carregar modelo: Failed to create a new whisper context.");
}

TEST_F(WhisperRun, UnusableFilesGiveClearErrorsAndKeepTheLoadedModel) {
  WhisperSlot slot;
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, model));
  const std::string bytes = test::read_file(model);

  const fs::path truncated = folders.models() / "truncated.bin";
  test::write_file(truncated, std::string_view(bytes).substr(0, 2'000'000));
  const fs::path wrong_magic = folders.models() / "wrong-magic.bin";
  test::write_file(wrong_magic, "XXXX" + bytes.substr(4));
  const fs::path folder = folders.models() / "folder.bin";
  fs::create_directories(folder);
  const fs::path link = folders.models() / "link.bin";
  fs::create_symlink(model, link);

  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {truncated, "Falha ao carregar modelo: Failed to create a new whisper context."},
           {wrong_magic, "Falha ao carregar modelo: Failed to create a new whisper context."},
           {folder, "Modelo de voz não encontrado."},
           {link, "Modelo de voz não encontrado."},
           {folders.models() / "missing.bin", "Modelo de voz não encontrado."},
       }) {
    SCOPED_TRACE(c.path.string());
    auto loaded = ensure_whisper_loaded(contexts, slot, c.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
    ASSERT_TRUE(slot.model);
    EXPECT_EQ(slot.model->model_path, model);
  }
  const fs::path invalid_text = folders.models() / "\xff\xfe.bin";
  test::write_file(invalid_text, bytes);
  EXPECT_EQ(load_whisper_model(contexts, invalid_text).error(), "Caminho do modelo inválido");
}

// A file damaged in one field must never reach whisper.cpp, which trusts every number of it and
// then divides by zero, writes out of bounds, aborts or allocates without end.
TEST_F(WhisperRun, DamagedFilesAreRefusedBeforeTheLibraryReadsThem) {
  const std::string valid = test::read_file(model);
  // Offsets in the synthetic model's layout: the magic, eleven header numbers, the filter bank,
  // the vocabulary, the tensors.
  auto header_field = [](int index) { return size_t{4} + 4 * static_cast<size_t>(index); };
  constexpr size_t FILTER_MELS = 48, FILTER_BINS = 52, VOCABULARY_COUNT = 56 + 80 * 201 * 4;
  auto read_u32 = [&](size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, valid.data() + at, 4);
    return value;
  };
  size_t first_tensor = VOCABULARY_COUNT + 4;
  for (uint32_t i = 0, count = read_u32(VOCABULARY_COUNT); i < count; ++i) first_tensor += 4 + read_u32(first_tensor);

  using Edit = std::function<void(std::string&)>;
  auto set = [](size_t at, int64_t value) -> Edit {
    return [at, value](std::string& bytes) {
      const auto word = static_cast<uint32_t>(value);
      std::memcpy(bytes.data() + at, &word, 4);
    };
  };
  auto cut_to = [](size_t size) -> Edit { return [size](std::string& bytes) { bytes.resize(size); }; };
  auto name_at = [&](std::string_view name) {
    const size_t at = valid.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    return at;
  };
  auto rename = [&](std::string_view from, std::string to) -> Edit {
    return [at = name_at(from), to](std::string& bytes) { bytes.replace(at, to.size(), to); };
  };
  // A tensor's record: dimensions, name length, type, extents, name.
  auto retype = [&](std::string_view name, size_t dims, int32_t type) -> Edit {
    return set(name_at(name) - 4 * dims - 4, type);
  };
  struct Case {
    std::string name;
    Edit edit;
  };
  std::vector<Case> cases = {
      {"vocabulary size 448", set(header_field(0), 448)},
      {"vocabulary size 0", set(header_field(0), 0)},
      {"audio context huge", set(header_field(1), 1 << 24)},
      {"audio state -1", set(header_field(2), -1)},
      {"audio state huge", set(header_field(2), 1 << 20)},
      {"audio heads 0", set(header_field(3), 0)},
      {"audio heads -1", set(header_field(3), -1)},
      {"audio heads 6, not a divisor of 64", set(header_field(3), 6)},
      {"audio layers -1", set(header_field(4), -1)},
      {"audio layers 1000", set(header_field(4), 1000)},
      {"text context 0", set(header_field(5), 0)},
      {"text context huge", set(header_field(5), 1 << 24)},
      {"text state unlike the audio state", set(header_field(6), 128)},
      {"text heads 0", set(header_field(7), 0)},
      {"text layers 0", set(header_field(8), 0)},
      {"mels 82", set(header_field(9), 82)},
      {"mels 87", set(header_field(9), 87)},
      {"mels 128 over a bank of 80", set(header_field(9), 128)},
      {"element type 65536", set(header_field(10), 65536)},
      {"element type 4", set(header_field(10), 4)},
      {"element type -1", set(header_field(10), -1)},
      {"filter bank of 82 mels", set(FILTER_MELS, 82)},
      {"filter bank of 200 bins", set(FILTER_BINS, 200)},
      {"vocabulary count huge", set(VOCABULARY_COUNT, 1 << 30)},
      {"vocabulary count -1", set(VOCABULARY_COUNT, -1)},
      {"token length huge", set(VOCABULARY_COUNT + 4, 0xFFFFFFFF)},
      {"tensor with 5 dimensions", set(first_tensor, 5)},
      {"tensor with 0 dimensions", set(first_tensor, 0)},
      {"tensor name length huge", set(first_tensor + 4, 1 << 30)},
      {"tensor element type 65536", set(first_tensor + 8, 65536)},
      {"tensor element type 4", set(first_tensor + 8, 4)},
      {"tensor extent -1", set(first_tensor + 12, -1)},
      {"tensor extent huge", set(first_tensor + 12, 1 << 30)},
      {"cut where the tensors start", cut_to(first_tensor)},
      {"one tensor twice, another missing", rename("encoder.blocks.1.mlp_ln.weight", "encoder.blocks.0.mlp_ln.weight")},
      {"a tensor the model does not have", rename("encoder.blocks.1.mlp_ln.weight", "encoder.blocks.2.mlp_ln.weight")},
      {"f32 vector stored as f16", retype("encoder.ln_post.weight", 1, 1)},
      {"truncated in the vocabulary", cut_to(VOCABULARY_COUNT + 1000)},
      {"truncated in the tensors", cut_to(valid.size() - 1000)},
      {"bytes after the last tensor", [](std::string& bytes) { bytes += std::string(20, '\x01'); }},
  };
  // Every element type but the f16 of the tensors: the quantised ones abort inside ggml while
  // whisper.cpp builds the model.
  for (int32_t type = 0; type <= 30; ++type)
    if (type != 1) cases.push_back({std::format("f16 tensors under element type {}", type), set(header_field(10), type)});
  const fs::path damaged = folders.models() / "ggml-small.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = valid;
    c.edit(bytes);
    test::write_file(damaged, bytes);
    auto loaded = load_whisper_model(contexts, damaged);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Falha ao carregar modelo: Failed to create a new whisper context.");
  }
  EXPECT_TRUE(engine_log.contains("Modelo Whisper recusado (" + damaged.string() + "): "));

  // The unchanged file still loads.
  test::write_file(damaged, valid);
  auto loaded = load_whisper_model(contexts, damaged);
  EXPECT_TRUE(loaded) << loaded.error();
}

// The header's numbers and the stored vocabulary are bounded by what a transcription pass needs,
// not only by what loading needs. A file at each edge loads and transcribes: with a prompt, with
// language detection, and in a live pass. One step beyond, the file check refuses it, whole as
// the file is. The fixture's vocabulary stores the bytes first: 33 entries end with the space.
TEST_F(WhisperRun, HeaderEdgesLoadAndTranscribe) {
  struct Edge {
    std::vector<std::string> fields;
    bool accepted;
  };
  const std::vector<Edge> edges = {
      {{"n_text_ctx=10"}, true},
      {{"n_text_ctx=9"}, false},
      {{"n_text_ctx=448"}, true},
      {{"n_text_ctx=449"}, false},
      {{"n_audio_ctx=1"}, true},
      {{"n_audio_ctx=0"}, false},
      {{"n_audio_ctx=1501"}, false},
      {{"n_vocab=51864"}, true},
      {{"n_vocab=51863"}, false},
      {{"n_vocab=51866"}, true},
      {{"n_vocab=51867"}, false},
      {{"n_mels=128"}, true},
      {{"n_tokens=0"}, false},
      {{"n_tokens=1"}, false},
      {{"n_tokens=32"}, false},
      {{"n_tokens=33"}, true},
      {{"n_state=1", "n_head=1", "n_layer=1"}, true},
      {{"n_state=80", "n_head=20"}, true},
      {{"n_state=84", "n_head=21"}, false},
  };
  const std::vector<float> samples = speech();
  const fs::path edge_model = folders.models() / "ggml-small.bin";
  for (const Edge& edge : edges) {
    std::string shown;
    for (const std::string& field : edge.fields) shown += field + " ";
    SCOPED_TRACE(shown);
    test::make_whisper_model(edge_model, std::string(" Olá mundo"), "test", edge.fields);
    if (!edge.accepted) {
      EXPECT_FALSE(load_whisper_model(contexts, edge_model));
      continue;
    }
    auto loaded = load_whisper_model(contexts, edge_model);
    ASSERT_TRUE(loaded) << loaded.error();
    for (const DecodingChoice& choice :
         {choose_decoding({.language = "pt", .processors = 2, .limited_device = true}),
          choose_decoding({.language = "pt", .auto_detect = true, .processors = 2, .limited_device = true}),
          choose_decoding({.language = "en", .processors = 2, .limited_device = true}),
          choose_decoding({.language = "pt", .pass = Pass::Live, .processors = 2, .limited_device = true})}) {
      auto text = run_whisper_pass(*loaded, samples, choice);
      EXPECT_TRUE(text) << text.error();
    }
  }
}

// OpenBLAS has one thread count for the whole process. A pass that set its own would change it
// under a pass running beside it (a live pass next to a final pass), so passes leave it alone.
TEST_F(WhisperRun, PassesLeaveTheSharedBlasThreadCountAlone) {
  WhisperSlot slot;
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, model));
  const auto blas_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  ASSERT_NE(blas_threads, nullptr);
  const int after_load = blas_threads();
  EXPECT_GT(after_load, 0);
  EXPECT_LE(after_load, static_cast<int>(usable_processor_count()));
  const std::vector<float> samples = speech();
  for (const auto& [pass, threads] : {std::pair{Pass::Live, 1}, std::pair{Pass::Final, 3}}) {
    DecodingChoice choice = choose_decoding({.language = "pt", .pass = pass, .processors = 4, .limited_device = true});
    choice.threads = threads;
    auto text = run_whisper_pass(*slot.model, samples, choice);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(blas_threads(), after_load) << (pass == Pass::Live ? "live" : "final") << " pass with " << threads << " threads";
  }
}

// A process that may run on fewer processors than the machine has online (taskset, a
// container) spreads its passes over those it has: threads beyond them wait for a core, and every
// step of a pass waits for the last thread.
TEST_F(WhisperRun, PassThreadsFollowTheProcessorsTheProcessMayUse) {
  const SpeechEngine engine = engine_for("pt");
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const DecodingChoice final_choice = pass_decoding(engine, Pass::Final);
  const DecodingChoice live_choice = pass_decoding(engine, Pass::Live);
  const uint64_t processors = pass_processor_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(processors, 1u);
  EXPECT_EQ(final_choice.threads, pass_thread_count(Pass::Final, 1, true));
  EXPECT_EQ(live_choice.threads, pass_thread_count(Pass::Live, 1, true));
  EXPECT_EQ(final_choice.initial_prompt, std::string(PORTUGUESE_PROMPT));
}

TEST_F(WhisperRun, ShortSilenceAndInvalidSamples) {
  SpeechEngine engine = engine_for("pt");
  // Under 100 ms the library decodes nothing: an empty text, not an error.
  auto short_text = transcribe_whisper(engine, std::vector<float>(800, 0.0f), Pass::Final);
  ASSERT_TRUE(short_text) << short_text.error();
  EXPECT_EQ(*short_text, "");

  std::vector<float> samples = speech();
  samples[samples.size() / 2] = std::nanf("");
  EXPECT_EQ(transcribe_whisper(engine, samples, Pass::Final).error(), "O áudio gravado contém amostras inválidas.");
  samples[samples.size() / 2] = INFINITY;
  EXPECT_EQ(transcribe_whisper(engine, samples, Pass::Live).error(), "O áudio gravado contém amostras inválidas.");
}

TEST_F(WhisperRun, NoModelGivesTheResolverText) {
  fs::remove(model);
  SpeechEngine engine = engine_for("pt");
  EXPECT_EQ(transcribe_whisper(engine, std::vector<float>(16000, 0.1f), Pass::Final).error(),
            "Modelo de voz não encontrado. Baixe-o em Ajustes.");
  EXPECT_FALSE(engine.model_slot->model);
}

TEST_F(WhisperRun, LivePassesStopAtTheirTokenLimit) {
  // Random weights decode on and on; only the token limit ends a live pass early.
  test::make_whisper_model(model);
  WhisperSlot slot;
  ASSERT_TRUE(ensure_whisper_loaded(contexts, slot, model));
  const std::vector<float> samples = speech();
  auto tokens_of = [&](Pass pass) {
    const DecodingChoice choice = choose_decoding({.language = "pt", .pass = pass, .processors = 4, .limited_device = true});
    auto text = run_whisper_pass(*slot.model, samples, choice);
    EXPECT_TRUE(text) << text.error();
    int tokens = 0;
    for (int i = 0; i < whisper_full_n_segments_from_state(slot.model->state.get()); ++i)
      tokens += whisper_full_n_tokens_from_state(slot.model->state.get(), i);
    return tokens;
  };
  const int live_tokens = tokens_of(Pass::Live);
  const int final_tokens = tokens_of(Pass::Final);
  EXPECT_LE(live_tokens, 66);  // 64 text tokens, end of text
  EXPECT_GT(final_tokens, 66);
}

}  // namespace
}  // namespace parlivo::engine
