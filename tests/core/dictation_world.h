#pragma once
// The dictation road without a desktop: the fake shell, an audio worker that answers from a
// script, and stand-in permissions, engines, clipboard, keyboard, tray tooltip and key listener
// that record what they were asked.

#include "audio/command_queue.h"
#include "core/app_state.h"
#include "core/dictation_services.h"
#include "core/hotkey_supervision.h"
#include "fake_shell.h"
#include "model_fixtures.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace parlivo::test {

// Answers the worker's commands on its own thread, as the real one does.
class ScriptedWorker {
 public:
  ScriptedWorker() {
    auto [sender, receiver] = audio::make_command_channel();
    service.audio_commands = std::move(sender);
    thread_ = std::thread([this, receiver = std::move(receiver)]() mutable { serve(receiver); });
  }
  // Timers of the fake shell may keep copies of the sender alive, so the worker is told to end.
  ~ScriptedWorker() {
    ending_ = true;
    thread_.join();
  }

  void set_start_error(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    start_error_ = std::move(error);
  }
  void set_samples(std::vector<float> samples) {
    std::scoped_lock lock(mutex_);
    samples_ = std::move(samples);
  }
  // Each stop's recording is one sample longer than the one before, so that its length names it.
  void grow_each_stop() {
    std::scoped_lock lock(mutex_);
    grow_ = true;
  }
  // The device fails during the recording: the next stop says it was cut short.
  void cut() {
    std::function<void()> listener;
    {
      std::scoped_lock lock(mutex_);
      cut_short_ = true;
      listener = on_cut_;
    }
    if (listener) listener();
  }
  int starts() const {
    std::scoped_lock lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::scoped_lock lock(mutex_);
    return stops_;
  }
  std::vector<size_t> snapshot_tails() const {
    std::scoped_lock lock(mutex_);
    return tails_;
  }

  audio::AudioService service;

 private:
  void serve(audio::AudioCommandReceiver& receiver) {
    const auto clock = audio::steady_clock();
    while (!ending_) {
      audio::Received received = receiver.receive_until(clock->now() + std::chrono::milliseconds(10), *clock);
      if (std::holds_alternative<audio::SendersGone>(received)) return;
      if (!std::holds_alternative<audio::AudioCommand>(received)) continue;
      std::visit([this](auto& command) { handle(command); }, std::get<audio::AudioCommand>(received));
    }
  }
  void handle(audio::Start& command) {
    std::scoped_lock lock(mutex_);
    ++starts_;
    if (start_error_) return command.reply.set_value(std::unexpected(*start_error_));
    on_cut_ = std::move(command.on_cut);
    cut_short_ = false;
    service.recording->store(true);
    command.reply.set_value({});
  }
  void handle(audio::Stop& command) {
    std::scoped_lock lock(mutex_);
    ++stops_;
    service.recording->store(false);
    on_cut_ = {};
    command.reply.set_value(audio::Recording{samples_, std::exchange(cut_short_, false)});
    if (grow_) samples_.push_back(samples_.empty() ? 0.0f : samples_.back());
  }
  void handle(audio::Snapshot& command) {
    std::scoped_lock lock(mutex_);
    tails_.push_back(command.tail_samples);
    const size_t keep = command.tail_samples == 0 ? samples_.size() : std::min(samples_.size(), command.tail_samples);
    command.reply.set_value(std::vector<float>(samples_.end() - static_cast<std::ptrdiff_t>(keep), samples_.end()));
  }
  void handle(audio::WarmUp&) {}
  void handle(audio::SetAppHandle&) {}

  mutable std::mutex mutex_;
  std::optional<std::string> start_error_;
  std::vector<float> samples_;
  std::vector<size_t> tails_;
  std::function<void()> on_cut_;
  bool cut_short_ = false;
  int starts_ = 0;
  int stops_ = 0;
  bool grow_ = false;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// A gate a stand-in waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::scoped_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What the stand-ins were asked and what they answer.
struct Desk {
  mutable std::mutex mutex;
  std::vector<PermissionStatus> permissions{{"microphone", PermissionState::Granted, true}};
  std::optional<std::string> privacy_error;
  int privacy_opened = 0;
  bool sound_server_up = true;
  bool input_device_listed = true;
  TextResult final_text = std::string("olá mundo");
  std::map<size_t, TextResult> final_by_size;               // the text for a recording of that length
  std::map<size_t, std::shared_ptr<Gate>> final_gates;  // a final pass over that length waits here
  bool final_throws = false;
  std::vector<size_t> final_sizes;
  std::optional<TextResult> live_text = TextResult(std::string(" parcial "));
  std::vector<size_t> live_sizes;
  std::vector<float> live_first_samples;
  std::shared_ptr<Gate> live_gate;  // when set, a live pass waits here
  std::atomic<int> live_running{0};
  std::atomic<int> live_overlaps{0};
  std::optional<paste::PasteError> paste_error;
  std::optional<paste::PasteError> clipboard_error;
  bool delivery_throws = false;
  std::vector<std::string> deliveries;  // "paste <text>" (its keystrokes) or "copy <text>"
  std::vector<std::string> clipboard;   // what pastes wrote before their keystrokes
  std::vector<std::string> tooltips;
  std::vector<hotkey::HotkeyCallbacks> listeners;  // one per listener thread started
  std::shared_ptr<Gate> listener_gate = std::make_shared<Gate>();  // open: every listener ends

  template <class T>
  T read(T Desk::*field) const {
    std::scoped_lock lock(mutex);
    return this->*field;
  }
};

inline std::shared_ptr<const DictationServices> stand_in_services(const std::shared_ptr<Desk>& desk) {
  DictationServices services;
  services.permissions = [desk] { return desk->read(&Desk::permissions); };
  services.open_privacy_settings = [desk](std::string_view id) -> std::expected<void, std::string> {
    std::scoped_lock lock(desk->mutex);
    if (id == "microphone") ++desk->privacy_opened;
    if (desk->privacy_error) return std::unexpected(*desk->privacy_error);
    return {};
  };
  services.sound_server_answers = [desk] { return desk->read(&Desk::sound_server_up); };
  services.input_device_listed = [desk] { return desk->read(&Desk::input_device_listed); };
  services.transcribe = [desk](const engine::SpeechEngine&, std::span<const float> samples) -> TextResult {
    std::shared_ptr<Gate> gate;
    {
      std::scoped_lock lock(desk->mutex);
      desk->final_sizes.push_back(samples.size());
      if (desk->final_throws) throw std::runtime_error("pool sem memória");
      if (auto found = desk->final_gates.find(samples.size()); found != desk->final_gates.end()) gate = found->second;
    }
    if (gate) gate->wait();
    std::scoped_lock lock(desk->mutex);
    if (auto found = desk->final_by_size.find(samples.size()); found != desk->final_by_size.end()) return found->second;
    return desk->final_text;
  };
  services.live_pass = [desk](const engine::SpeechEngine&, std::span<const float> window) -> std::optional<TextResult> {
    if (desk->live_running.fetch_add(1) > 0) ++desk->live_overlaps;
    std::shared_ptr<Gate> gate;
    {
      std::scoped_lock lock(desk->mutex);
      desk->live_sizes.push_back(window.size());
      desk->live_first_samples.push_back(window.front());
      gate = desk->live_gate;
    }
    if (gate) gate->wait();
    desk->live_running.fetch_sub(1);
    return desk->read(&Desk::live_text);
  };
  auto deliver = [desk](std::string verb, const std::optional<paste::PasteError> Desk::*error) {
    return [desk, verb, error](platform::Shell&, std::string_view text) -> Delivered {
      std::scoped_lock lock(desk->mutex);
      desk->deliveries.push_back(verb + " " + std::string(text));
      if (desk->delivery_throws) throw std::runtime_error("pool parado");
      if (const auto& failing = (*desk).*error) return std::unexpected(*failing);
      return {};
    };
  };
  services.paste_text = [desk, record = deliver("paste", &Desk::paste_error)](
                            platform::Shell& shell, std::string_view text, const std::function<void()>& before_keys) {
    {
      std::scoped_lock lock(desk->mutex);
      desk->clipboard.emplace_back(text);
    }
    // The keystrokes are the paste: what waits before them is not delivered yet.
    if (before_keys) before_keys();
    return record(shell, text);
  };
  services.set_clipboard_text = deliver("copy", &Desk::clipboard_error);
  services.run_listener = [desk](std::shared_ptr<hotkey::HotkeyBinding>, SharedFlag, hotkey::HotkeyCallbacks callbacks) {
    std::shared_ptr<Gate> gate;
    {
      std::scoped_lock lock(desk->mutex);
      desk->listeners.push_back(callbacks);
      gate = desk->listener_gate;
    }
    callbacks.on_listener_state(true);
    gate->wait();
    callbacks.on_listener_state(false);
  };
  return std::make_shared<const DictationServices>(std::move(services));
}

// The desktop's presenter over the fake shell, with every tooltip it is given kept on the desk
// (there is no tray item to show them).
class RecordingPresenter final : public DesktopPresenter {
 public:
  RecordingPresenter(std::weak_ptr<AppState> state, std::shared_ptr<Desk> desk)
      : DesktopPresenter(std::move(state)), desk_(std::move(desk)) {}
  void show_tooltip(const platform::AppHandle& app, std::string_view text) override {
    {
      std::scoped_lock lock(desk_->mutex);
      desk_->tooltips.emplace_back(text);
    }
    DesktopPresenter::show_tooltip(app, text);
  }

 private:
  std::shared_ptr<Desk> desk_;
};

inline std::shared_ptr<RecordingPresenter> wire_recording_presenter(const std::shared_ptr<AppState>& state,
                                                                    const std::shared_ptr<Desk>& desk) {
  auto presenter = std::make_shared<RecordingPresenter>(state, desk);
  state->presenter = presenter;
  return presenter;
}

// Ready to dictate: onboarding done, a Whisper file installed, the microphone granted.
inline AppConfig ready_config() {
  AppConfig config;
  config.onboarding_complete = true;
  return config;
}

// One run of the program's core on the fake shell.
struct World {
  explicit World(AppConfig config = ready_config(), bool with_model = true) {
    if (with_model) write_whisper_file(folders.models() / "ggml-base.bin");
    shell->add_window("overlay");
    state = make_app_state(config, make_speech_engine(config, folders.models()), worker.service);
    presenter = wire_recording_presenter(state, desk);
    wire_page_notifier(state, shell);
    state->services = stand_in_services(desk);
  }
  ~World() {
    set_dictation_key_down(*state, false);  // pastes waiting for the key end before the shell joins them
    desk->listener_gate->open();
    if (desk->live_gate) desk->live_gate->open();
    for (const auto& [length, gate] : desk->read(&Desk::final_gates)) gate->open();
    shell->end();
    // The listeners' callbacks hold the state, whose services hold the desk.
    std::scoped_lock lock(desk->mutex);
    desk->listeners.clear();
  }

  // The `overlay-state` payloads so far, as {state, text[, delivery]}.
  std::vector<nlohmann::json> capsule_states() const {
    std::vector<nlohmann::json> found;
    for (const auto& payload : shell->payloads("overlay-state")) found.push_back(nlohmann::json::parse(payload));
    return found;
  }
  std::vector<std::string> capsule_texts() const {
    std::vector<std::string> found;
    for (const auto& shown : capsule_states()) found.push_back(shown["state"].get<std::string>() + ": " + shown["text"].get<std::string>());
    return found;
  }
  std::vector<std::string> chunks() const {
    std::vector<std::string> found;
    for (const auto& payload : shell->payloads("transcription-chunk")) found.push_back(nlohmann::json::parse(payload)["text"]);
    return found;
  }
  size_t count_calls(const std::string& call) const {
    size_t n = 0;
    for (const auto& made : shell->window_calls()) n += made == call;
    return n;
  }

  UserFolders folders;
  std::shared_ptr<Desk> desk = std::make_shared<Desk>();
  ScriptedWorker worker;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<RecordingPresenter> presenter;
};

}  // namespace parlivo::test
