/*
 * Takes one finished recording from samples to delivered text and tells the user how it ended. A
 * worker of the blocking pool transcribes, post-processes and delivers, then posts exactly one
 * outcome to the main thread: an error, nothing heard, or a delivery notice. The notice built
 * during delivery carries the result between the two threads, so the display code only reads what
 * happened. Each outcome sets the tray tooltip, shows a notice and schedules the overlay's reset.
 */
#include "transcription.h"

#include "audio/duration_text.h"
#include "engine/postprocess.h"
#include "log.h"
#include "notices.h"
#include "text_util.h"

#include <exception>

namespace parlivo {
namespace {

// The clipboard's own failure sentence (text insertion): nothing reached the clipboard.
constexpr std::string_view CLIPBOARD_FAILURE = "Falha ao definir texto na área de transferência";

// Exceptions stop here: the pool's thread must not end the process for one dictation.
template <class Body>
auto guarded(std::string_view failure_sentence, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    // The body must return a std::expected with a string error. Only exceptions gain the prefix;
    // an error the body returns itself passes through unchanged.
    return std::unexpected(std::string(failure_sentence) + e.what());
  } catch (...) {
    return std::unexpected(std::string(failure_sentence) + "falha desconhecida");
  }
}

void run_job(const TranscriptionJob& job) {
  using Clock = std::chrono::steady_clock;
  // Held for the whole job, so transcription and delivery use the same services.
  const std::shared_ptr<const DictationServices> services = dictation_services();
  const Clock::time_point t0 = Clock::now();
  const TextResult outcome =
      guarded("Erro na tarefa de transcrição: ", [&] { return services->transcribe(job.engine, job.samples); });
  // These are references into the job, which ends with this function; the posted lambdas therefore
  // capture copies.
  const platform::AppHandle& app = job.app;
  const std::shared_ptr<AppState>& state = job.state;
  if (!outcome) {
    app->post([app, state, message = outcome.error()] { show_transcription_error(app, state, message); });
    return;
  }
  // Silence may come back as blanks rather than an empty string, so both end here, before anything
  // can overwrite the clipboard.
  if (!has_non_whitespace(*outcome)) {
    app->post([app, state, cut_short = job.cut_short] { notify_nothing_heard(app, state, cut_short); });
    return;
  }
  const Clock::time_point t1 = Clock::now();
  std::string final_text = engine::postprocess_transcript(*outcome, job.spoken_punctuation, job.improve_phrasing,
                                                          job.word_replacements);
  const Clock::time_point t2 = Clock::now();
  DeliveryNotice notice = deliver_text(*app, *services, std::move(final_text), job.auto_paste);
  notice.cut_short = job.cut_short;
  log::core().debug("transcrição: passe final {}, pós-processamento {}, entrega {}", audio::format_duration(t1 - t0),
                    audio::format_duration(t2 - t1), audio::format_duration(Clock::now() - t2));
  app->post([app, state, notice = std::move(notice)] { show_delivery_notice(app, state, notice); });
}

}  // namespace

DeliveryNotice deliver_text(platform::Shell& shell, const DictationServices& services, std::string text,
                            bool auto_paste) {
  DeliveryNotice notice{.text = std::move(text), .delivery = auto_paste ? "pasted" : "copied", .warning = {}};
  const auto insert = auto_paste ? services.paste_text : services.set_clipboard_text;
  // The text has been moved into the notice, so it is read from there. The prefix given here must
  // stay identical to the one tested below, which recognises a thrown exception by it.
  const Delivered done = guarded("Erro interno: ", [&] { return insert(shell, notice.text); });
  if (done) return notice;
  if (auto_paste) {
    log::core().warn("Não foi possível colar automaticamente: {}", done.error());
  } else {
    log::core().warn("Não foi possível copiar: {}", done.error());
  }
  // A paste that fails with any other error counts as copied with a warning: clipboard_failed
  // stays false and the user still sees a success. When clipboard_failed is true, this value is
  // not shown.
  notice.delivery = "copied";
  notice.warning = done.error();
  // A failed keystroke leaves the text on the clipboard; a failed clipboard write, or a worker
  // that failed without saying how far it got, does not.
  notice.clipboard_failed = !auto_paste || done.error().starts_with(CLIPBOARD_FAILURE) ||
                            done.error().starts_with("Erro interno: ");
  return notice;
}

std::string delivery_tooltip(const DeliveryNotice& notice) {
  std::string tooltip = notice.text;
  if (notice.warning) tooltip += " — " + *notice.warning;
  if (notice.cut_short) tooltip += " — " + std::string(RECORDING_CUT);
  return tooltip;
}

void run_transcription(TranscriptionJob job) {
  // A separate handle, because the job and its own handle are moved into the closure in the same
  // call.
  platform::AppHandle app = job.app;
  app->spawn_blocking([job = std::move(job)] { run_job(job); });
}

void show_delivery_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                          const DeliveryNotice& notice) {
  // After a failed paste that left the text on the clipboard, the tooltip alone carries the
  // warning; the success notice below omits it.
  dictation_services()->set_tray_tooltip(app, delivery_tooltip(notice));
  // clipboard_failed requires a warning, which is dereferenced without a check; deliver_text sets
  // both together.
  if (notice.clipboard_failed) {
    // Never a success: the text is neither pasted nor on the clipboard.
    show_notice(app, state, "idle", *notice.warning, true);
    schedule_overlay_reset(app, state, ERROR_RESET);
    return;
  }
  const std::optional<std::string_view> note = notice.cut_short ? std::optional(RECORDING_CUT) : std::nullopt;
  show_notice(app, state, "success", notice.text, true, notice.delivery, note);
  schedule_overlay_reset(app, state, SUCCESS_RESET);
}

void notify_nothing_heard(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, bool cut_short) {
  const std::string_view text = cut_short ? NOTHING_BEFORE_CUT : NOTHING_HEARD;
  dictation_services()->set_tray_tooltip(app, text);
  show_notice(app, state, "idle", text, true);
  schedule_overlay_reset(app, state, NOTHING_HEARD_RESET);
}

void show_transcription_error(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                              const std::string& message) {
  log::core().error("Erro na transcrição: {}", message);
  dictation_services()->set_tray_tooltip(app, message);
  show_notice(app, state, "idle", message, true);
  schedule_overlay_reset(app, state, ERROR_RESET);
}

}  // namespace parlivo
