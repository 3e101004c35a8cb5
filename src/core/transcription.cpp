#include "core/transcription.h"

#include "audio/duration_text.h"
#include "base/log.h"
#include "base/text_util.h"
#include "core/hotkey_supervision.h"
#include "core/notices.h"
#include "core/presenter.h"
#include "engine/postprocess.h"
#include "engine/whisper.h"

#include <exception>

namespace parlivo {
namespace {

// Exceptions stop here: the pool's thread must not end the process for one dictation.
// `make_error` turns the exception's description into the body's error.
template <class Body, class MakeError>
auto guarded(Body body, MakeError make_error) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(make_error(e.what()));
  } catch (...) {
    return std::unexpected(make_error("falha desconhecida"));
  }
}

TranscriptOutcome run_job(const TranscriptionJob& job) {
  using Clock = std::chrono::steady_clock;
  using Kind = TranscriptOutcome::Kind;
  const std::shared_ptr<const DictationServices> services = job.state->services;
  const Clock::time_point t0 = Clock::now();
  const bool beside_live_pass = engine::whisper_slot_busy(*job.engine.live_model_slot);
  const TextResult outcome =
      guarded([&] { return services->transcribe(job.engine, job.samples); },
              [](std::string_view cause) { return "Erro na tarefa de transcrição: " + std::string(cause); });
  if (!outcome) return {.kind = Kind::Error, .text = outcome.error()};
  if (!has_non_whitespace(*outcome)) return {.kind = Kind::NothingHeard, .text = {}, .cut_short = job.cut_short};
  const Clock::time_point t1 = Clock::now();
  std::string final_text = engine::postprocess_transcript(*outcome, job.spoken_punctuation, job.improve_phrasing,
                                                          job.word_replacements);
  return {.kind = Kind::Deliver,
          .text = std::move(final_text),
          .auto_paste = job.auto_paste,
          .cut_short = job.cut_short,
          .final_pass = t1 - t0,
          .postprocessing = Clock::now() - t1,
          .beside_live_pass = beside_live_pass};
}

// What tells a quiet held key from one that records: a recording on, or a dictation started or
// stopped since the last look.
struct KeyWatch {
  bool recording = false;
  uint64_t dictation = 0;
  bool operator==(const KeyWatch&) const = default;
};

KeyWatch watch_key(const AppState& state) {
  return {.recording = state.recording && state.recording->load(), .dictation = state.dictation_seq->load()};
}

// While `waiting`, looks at the key every KEY_UP_MISSED_AFTER and counts it released once it
// stayed down through a whole period with no recording on. Threads: any.
void release_missed_key_up(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                           const SharedFlag& waiting, KeyWatch seen) {
  app->post_after(KEY_UP_MISSED_AFTER, [app, state, waiting, seen] {
    if (!waiting->load() || !state->dictation_key_down->load()) return;
    const KeyWatch now = watch_key(*state);
    if (seen.recording || now != seen) {
      release_missed_key_up(app, state, waiting, now);
      return;
    }
    log::core().warn("tecla de ditado presa há {} sem gravação: contada como solta para a colagem",
                     audio::format_duration(KEY_UP_MISSED_AFTER));
    set_dictation_key_down(*state, false);
  });
}

// Waits until no dictation key is down: Control+V sent beside a held key reaches no application.
// Threads: any but the main thread.
void wait_for_key_release(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const SharedFlag& key_down = state->dictation_key_down;
  if (!key_down->load()) return;
  const SharedFlag waiting = std::make_shared<std::atomic<bool>>(true);
  release_missed_key_up(app, state, waiting, watch_key(*state));
  log::core().info("colagem aguardando a tecla de ditado ser solta");
  key_down->wait(true);
  waiting->store(false);
}

// Runs the outcome's paste or copy on a worker and comes back to the line when it is done.
void start_delivery(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, TranscriptOutcome outcome) {
  state->deliveries.delivering = true;
  app->spawn_blocking([app, state, outcome = std::move(outcome)]() mutable {
    const auto t0 = std::chrono::steady_clock::now();
    DeliveryNotice notice = deliver_text(*app, *state->services, std::move(outcome.text), outcome.auto_paste,
                                         [&app, &state] { wait_for_key_release(app, state); });
    notice.cut_short = outcome.cut_short;
    log::core().debug("transcrição: passe final {}{}, pós-processamento {}, entrega {}",
                      audio::format_duration(outcome.final_pass),
                      outcome.beside_live_pass ? " (junto de uma parcial ainda em curso)" : "",
                      audio::format_duration(outcome.postprocessing),
                      audio::format_duration(std::chrono::steady_clock::now() - t0));
    app->post([app, state, notice = std::move(notice)] {
      state->deliveries.delivering = false;
      show_delivery_notice(app, state, notice);
      deliver_next(app, state);
    });
  });
}

// The final pass leaves its buffers filled, so the next dictation of a burst runs without filling
// them again; once no final pass has come and no recording has gone on for WHISPER_STATE_KEPT,
// a worker releases them. Threads: any.
void release_state_when_idle(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                             const std::shared_ptr<engine::WhisperSlot>& slot, uint64_t generation) {
  app->post_after(engine::WHISPER_STATE_KEPT, [app, state, slot, generation] {
    if (state->recording && state->recording->load()) {
      release_state_when_idle(app, state, slot, generation);
      return;
    }
    app->spawn_blocking([slot, generation] {
      if (engine::renew_idle_whisper_state(*slot, generation))
        log::core().debug("transcrição: buffers do passe final liberados após ociosidade");
    });
  });
}

}  // namespace

DeliveryNotice deliver_text(platform::Shell& shell, const DictationServices& services, std::string text,
                            bool auto_paste, const std::function<void()>& before_keys) {
  DeliveryNotice notice{.text = std::move(text), .delivery = auto_paste ? Delivery::Pasted : Delivery::Copied, .warning = {}};
  const Delivered done = guarded(
      [&] {
        return auto_paste ? services.paste_text(shell, notice.text, before_keys)
                          : services.set_clipboard_text(shell, notice.text);
      },
      // A worker that failed without saying how far it got counts as a failed clipboard write.
      [](std::string_view cause) {
        return paste::PasteError{paste::PasteFailure::Clipboard, "Erro interno: " + std::string(cause)};
      });
  if (done) return notice;
  const std::string& error = done.error().text;
  if (auto_paste) {
    log::core().warn("Não foi possível colar automaticamente: {}", error);
  } else {
    log::core().warn("Não foi possível copiar: {}", error);
  }
  notice.delivery = Delivery::Copied;
  notice.warning = error;
  // A failed keystroke leaves the text on the clipboard; a failed clipboard write does not.
  notice.clipboard_failed = !auto_paste || done.error().kind == paste::PasteFailure::Clipboard;
  return notice;
}

std::string delivery_tooltip(const DeliveryNotice& notice) {
  std::string tooltip = notice.text;
  if (notice.warning) tooltip += " — " + *notice.warning;
  if (notice.cut_short) tooltip += " — " + std::string(RECORDING_CUT);
  return tooltip;
}

void run_transcription(TranscriptionJob job) {
  const platform::AppHandle app = job.app;
  const std::shared_ptr<AppState> state = job.state;
  const uint64_t ticket = state->deliveries.next_ticket++;
  app->spawn_blocking([app, state, ticket, job = std::move(job)] {
    TranscriptOutcome outcome = run_job(job);
    app->post([app, state, ticket, outcome = std::move(outcome)]() mutable {
      state->deliveries.ready.emplace(ticket, std::move(outcome));
      deliver_next(app, state);
    });
    // After the text is on its way: the next dictation's pass may hold the slot by now.
    if (const auto generation = engine::used_whisper_state(*job.engine.model_slot))
      release_state_when_idle(app, state, job.engine.model_slot, *generation);
  });
}

void deliver_next(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  DeliveryLine& line = state->deliveries;
  while (!line.delivering) {
    auto next = line.ready.find(line.turn);
    if (next == line.ready.end()) return;
    TranscriptOutcome outcome = std::move(next->second);
    line.ready.erase(next);
    ++line.turn;
    switch (outcome.kind) {
      case TranscriptOutcome::Kind::Error:
        show_transcription_error(app, state, outcome.text);
        break;
      case TranscriptOutcome::Kind::NothingHeard:
        notify_nothing_heard(app, state, outcome.cut_short);
        break;
      case TranscriptOutcome::Kind::Deliver:
        start_delivery(app, state, std::move(outcome));
        break;
    }
  }
}

void show_delivery_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                          const DeliveryNotice& notice) {
  state->presenter->show_tooltip(app, delivery_tooltip(notice));
  if (notice.clipboard_failed) {
    // Never a success: the text is neither pasted nor on the clipboard.
    show_notice(app, state, NoticeState::Attention, *notice.warning, Visibility::Always);
    schedule_capsule_reset(app, state, ERROR_RESET);
    return;
  }
  const std::optional<std::string_view> note = notice.cut_short ? std::optional(RECORDING_CUT) : std::nullopt;
  show_notice(app, state, NoticeState::Success, notice.text, Visibility::Always, notice.delivery, note);
  schedule_capsule_reset(app, state, SUCCESS_RESET);
}

void notify_nothing_heard(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, bool cut_short) {
  const std::string_view text = cut_short ? NOTHING_BEFORE_CUT : NOTHING_HEARD;
  state->presenter->show_tooltip(app, text);
  show_notice(app, state, NoticeState::Attention, text, Visibility::Always);
  schedule_capsule_reset(app, state, NOTHING_HEARD_RESET);
}

void show_transcription_error(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                              const std::string& message) {
  log::core().error("Erro na transcrição: {}", message);
  state->presenter->show_tooltip(app, message);
  show_notice(app, state, NoticeState::Attention, message, Visibility::Always);
  schedule_capsule_reset(app, state, ERROR_RESET);
}

}  // namespace parlivo
