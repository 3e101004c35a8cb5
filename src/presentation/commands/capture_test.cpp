// The onboarding's capture test: record a short sentence through the audio worker, then judge whether
// sound came in and transcribe it with the final pass of a real dictation. No live preview, no
// post-processing, nothing pasted, and the dictation number is left alone.

#include "presentation/commands/capture_test.h"

#include "base/log.h"
#include "base/text_util.h"
#include "core/dictation.h"
#include "core/notices.h"
#include "core/permissions.h"
#include "core/presenter.h"
#include "core/readiness.h"
#include "engine/final_pass.h"
#include "presentation/commands/command_bodies.h"

#include <cmath>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto REFUSAL_RESET = 4200ms;
constexpr auto RESULT_RESET = 3200ms;

void mark_test_recording(AppState& state) { state.capture_test_recording.set(state.dictation_seq->load()); }

// Whether the recording in progress is the one this state's test started; ends the mark.
bool take_test_recording(AppState& state) {
  auto mark = state.capture_test_recording.lock();
  const bool ours = mark->has_value() && **mark == state.dictation_seq->load();
  mark->reset();
  return ours;
}

CommandResult refuse(const CommandContext& context, const Readiness& readiness, const AppConfig& config) {
  // The capture test is part of the setup: it needs what a dictation needs but the finished setup.
  Readiness needed = readiness;
  needed.onboarding_complete = true;
  const Refusal reason = refusal_reason(needed).value_or(Refusal::ModelInvalid);
  // The settings open at most once per run, for a test or a dictation.
  const std::string text = refusal_notice(*context.state, reason, config.language);
  log::core().warn("teste de captura bloqueado: {}", text);
  context.state->presenter->show_tooltip(context.app, text);
  show_notice(context.app, context.state, NoticeState::Attention, text, Visibility::Always);
  schedule_capsule_reset(context.app, context.state, REFUSAL_RESET);
  return std::unexpected(text);
}

}  // namespace

bool capture_heard(std::span<const float> samples) {
  if (samples.size() < HEARD_MIN_SAMPLES) return false;
  float sum = 0.0f;
  for (float sample : samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(samples.size())) > HEARD_MIN_RMS;
}

json capture_test_result_json(const CaptureTestResult& result) {
  return json{{"transcript", result.transcript},
              {"heard", result.heard},
              {"sample_count", result.sample_count},
              {"error", result.error ? json(*result.error) : json(nullptr)}};
}

void show_capture_test_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, const std::string& text) {
  refresh_status(app, state);
  show_notice(app, state, NoticeState::Attention, text, Visibility::Always);
  schedule_capsule_reset(app, state, RESULT_RESET);
}

CommandResult start_capture_test(const CommandContext& context) {
  AppState& state = *context.state;
  if (state.recording && state.recording->load()) return std::unexpected("Já existe uma gravação em andamento.");
  if (microphone_permission_state() == PermissionState::NotDetermined) (void)request_platform_permission("microphone");

  const AppConfig config = state.config->get();
  const std::vector<PermissionStatus> permissions = platform_permissions();
  const Readiness readiness = readiness_flags(state, config, permissions);
  if (!readiness.microphone_usable || readiness.model_state != ModelState::Ready) return refuse(context, readiness, config);

  if (auto started = audio::start_capture(state.audio_commands); !started) {
    show_notice(context.app, context.state, NoticeState::Attention, started.error(), Visibility::Always);
    context.state->presenter->show_tooltip(context.app, started.error());
    log::core().error("teste de captura: {}", started.error());
    return std::unexpected(started.error());
  }
  mark_test_recording(state);
  show_notice(context.app, context.state, NoticeState::Recording, recording_text(state.config->get().language),
              Visibility::Always);
  refresh_status(context.app, context.state);
  return json(nullptr);
}

CommandResult finish_capture_test(const CommandContext& context) {
  const auto& [app, state] = context;
  const bool ours = take_test_recording(*state);
  const bool someone_records = state->recording && state->recording->load();
  std::vector<float> samples;
  // A dictation's recording is not the test's to take.
  if (ours) {
    auto stopped = audio::stop_capture(state->audio_commands);
    if (!stopped) {
      // The worker is gone or silent: that failure, not a recording of silence.
      log::core().error("teste de captura: {}", stopped.error());
      app->post([app, state, error = stopped.error()] {
        show_capture_test_notice(app, state, error);
        state->presenter->show_tooltip(app, error);
      });
      return std::unexpected(stopped.error());
    }
    samples = std::move(*stopped);
  }

  CaptureTestResult result{.transcript = {}, .heard = capture_heard(samples), .sample_count = samples.size(), .error = {}};
  std::string notice;
  if (auto text = engine::transcribe_audio(state->speech_engine, samples); !text) {
    result.error = text.error();
    notice = text.error();
  } else {
    result.transcript = std::move(*text);
    if (has_non_whitespace(result.transcript)) notice = result.transcript;
    else notice = result.heard ? "O microfone captou áudio, mas a transcrição veio vazia." : "O microfone não captou som.";
  }
  // Leaves the capsule of a dictation that is recording as it is.
  if (ours || !someone_records) app->post([app, state, notice] { show_capture_test_notice(app, state, notice); });
  return capture_test_result_json(result);
}

}  // namespace parlivo::commands
