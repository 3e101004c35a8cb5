#pragma once
// The one application-wide state record, built by `run` and kept by the shell: every cell of
// the run lives here, so a test that builds its own state shares nothing with another.

#include "audio/audio_worker.h"
#include "base/shared_cell.h"
#include "core/config.h"
#include "core/dictation_services.h"
#include "core/permissions.h"
#include "engine/speech_engine.h"
#include "updater/updater.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo {

// The engine part of AppState.
using engine::SpeechEngine;

class Presenter;
class PagePort;

// How a finished transcription ended: the final text to deliver, no speech, or an error text.
struct TranscriptOutcome {
  enum class Kind { Deliver, NothingHeard, Error };
  Kind kind = Kind::Deliver;
  std::string text;  // the final text or the error text
  bool auto_paste = true;
  bool cut_short = false;  // the microphone failed during the recording
  // For the log line of the delivery.
  std::chrono::steady_clock::duration final_pass{};
  std::chrono::steady_clock::duration postprocessing{};
  bool beside_live_pass = false;  // a live pass still held the cores when the final pass began
};

// Finished transcriptions go out in the order of their stops, one at a time, and a paste only
// while no dictation key is down: a keystroke sent while the key is held reaches no
// application. Threads: main thread only.
struct DeliveryLine {
  uint64_t next_ticket = 0;  // taken by each stop that starts a transcription
  uint64_t turn = 0;         // the ticket that goes out next
  bool delivering = false;   // the turn's paste or copy runs on a worker
  std::map<uint64_t, TranscriptOutcome> ready;
};

struct AppState {
  audio::AudioCommandSender audio_commands;
  SharedFlag recording;
  SpeechEngine speech_engine;
  std::shared_ptr<Guarded<AppConfig>> config;
  std::shared_ptr<HotkeyBinding> hotkey_binding;
  SharedFlag listener_running = std::make_shared<std::atomic<bool>>(false);
  SharedFlag key_registered = std::make_shared<std::atomic<bool>>(false);
  SharedFlag hotkey_observe = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> dictation_seq = std::make_shared<std::atomic<uint64_t>>(0);
  std::atomic<uint64_t> listener_generation{0};
  std::atomic<uint8_t> tray_status{0};
  std::atomic<bool> mic_settings_opened{false};
  // The dictation key is down, as the key listener last saw it.
  SharedFlag dictation_key_down = std::make_shared<std::atomic<bool>>(false);
  DeliveryLine deliveries;
  std::shared_ptr<updater::UpdateCache> update_cache = std::make_shared<updater::UpdateCache>();
  std::shared_ptr<updater::UpdateTurn> update_turn = std::make_shared<updater::UpdateTurn>();
  // What the dictation road uses of the desktop: `make_app_state` puts in the desktop's; a test
  // replaces them before anything runs. Read from any thread, never replaced while in use.
  std::shared_ptr<const DictationServices> services;
  // Counts the notices of the run; a reset timer remembers the count it was armed at, so a
  // timer of an older notice cannot hide or clear a newer one.
  std::atomic<uint64_t> notice_number{0};
  // The recording of the onboarding's capture test: `dictation_seq` when it started, none while
  // no test records. A dictation started or stopped since then bumps the number, so its
  // recording is never taken for the test's.
  Guarded<std::optional<uint64_t>> capture_test_recording;
  // What the core shows goes through it (presenter.h); nothing is shown until it is wired.
  std::shared_ptr<Presenter> presenter;
  // What the pages are told as it happens goes through it (page_port.h); nothing is told until
  // it is wired.
  std::shared_ptr<PagePort> pages;
};

void set_auto_detect_flag(Guarded<bool>& cell, bool value);

// The engine cells as start-up fills them from the loaded settings.
SpeechEngine make_speech_engine(const AppConfig& config, std::filesystem::path models_folder);

// The engine cells and the dictation key follow the stored settings, after every change of them.
void follow_settings(AppState& state, const AppConfig& config);

// The state of a run with the loaded settings, the engine cells and the audio worker.
std::shared_ptr<AppState> make_app_state(const AppConfig& config, SpeechEngine speech_engine, const audio::AudioService& audio);

// The updater's settings of the run: the process's, with the state's cache and turn.
updater::UpdaterSettings updater_settings(const AppState& state);

// Whether the first window must be the onboarding window.
bool compute_needs_setup(const AppConfig& config, const std::vector<PermissionStatus>& permissions);

}  // namespace parlivo
